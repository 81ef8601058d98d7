#pragma once
// The text syntax of vertex shaders 1.1 and pixel shaders 1.0 to 1.4, to Direct3D 8 shader
// tokens and back.
#include <cstdint>
#include <string>
#include <vector>

namespace d3dx {

// Assembles shader text ("vs.1.1" or "ps.1.x" first, one instruction a line, ';' or '//'
// comments). Returns false with "line N: message" in error when the text is malformed.
bool AssembleShader(const std::string& text, std::vector<uint32_t>* tokens, std::string* error);

// Writes the text of a token stream; false with a message when the tokens are malformed.
bool DisassembleShader(const std::vector<uint32_t>& tokens, std::string* text, std::string* error);

}  // namespace d3dx
