// Shader assembly text (stagewright's .asm sources): assembled, and what assembles is
// disassembled and assembled again to the same tokens. Every refusal is "line N: message".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3dx/shader_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint32_t> tokens;
  std::string error;
  if (!d3dx::AssembleShader(text, &tokens, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  std::string back;
  if (!d3dx::DisassembleShader(tokens, &back, &error)) std::abort();
  std::vector<uint32_t> again;
  if (!d3dx::AssembleShader(back, &again, &error) || again != tokens) std::abort();
  return 0;
}
