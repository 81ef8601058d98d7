#pragma once
// Vertex shaders 1.1: the declaration (streams, registers, constants) and the translation of
// the function's token stream to a GLSL vertex shader body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/types.h"

namespace gfx::gl {

// Declaration data types (stream element formats).
enum : uint32_t {
  kDeclFloat1 = 0,
  kDeclFloat2 = 1,
  kDeclFloat3 = 2,
  kDeclFloat4 = 3,
  kDeclColor = 4,
  kDeclUByte4 = 5,
  kDeclShort2 = 6,
  kDeclShort4 = 7,
};

struct DeclElement {
  uint32_t stream = 0;
  uint32_t offset = 0;  // bytes from the start of the stream's vertex
  uint32_t type = kDeclFloat4;
  uint32_t reg = 0;  // input register v0..v15
};

struct VertexDeclaration {
  std::vector<DeclElement> elements;
  std::vector<std::pair<uint32_t, Vector4>> constants;  // loaded when the shader is set
  uint32_t strideOf[16] = {};                            // bytes used per stream
};

// Reads declaration tokens up to the end token (at most maxTokens); false with a message on
// malformed input.
bool ParseDeclaration(const uint32_t* tokens, size_t maxTokens, VertexDeclaration* out, std::string* error);
uint32_t DeclTypeSize(uint32_t type);

struct TranslatedVertexShader {
  std::string body;  // GLSL statements writing oPos, oD0, oD1, oT[8], oFog, oPts from v0..v15 and u_c
  uint32_t inputs = 0;  // bit mask of input registers read
  size_t tokens = 0;    // length of the function, end token included
};

// Translates a vs.1.1 token stream (at most maxTokens); false with a message on malformed input.
bool TranslateVertexShader(const uint32_t* tokens, size_t maxTokens, TranslatedVertexShader* out, std::string* error);

// GLSL declarations the translated bodies rely on (constants and instruction helpers).
const char* VertexShaderHelpers();

constexpr uint32_t kShaderEnd = 0x0000FFFF;
constexpr uint32_t kDeclEnd = 0xFFFFFFFF;

}  // namespace gfx::gl
