// Shader token streams as shader files hold them: the check the shader library runs before
// creating a shader, the GLSL translation the device runs (vs.1.1, ps.1.0 to ps.1.4), the
// fragment program built around a pixel shader, and vertex declarations. No device needed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/gl/ffp.h"
#include "platform/gfx/gl/shader_ps.h"
#include "platform/gfx/gl/shader_vs.h"

using namespace gfx::gl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the whole tokens, in memory of exactly that size, so a read past the end shows.
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  const uint32_t* p = tokens.data();
  const size_t n = tokens.size();
  const bool valid = gfx::ValidateShaderFunction(p, n);
  std::string error;
  if (n > 0 && (p[0] & 0xFFFF0000u) == 0xFFFE0000u) {
    TranslatedVertexShader shader;
    if (TranslateVertexShader(p, n, &shader, &error) != valid) std::abort();
    if (valid && shader.tokens > n) std::abort();
  } else if (n > 0 && (p[0] & 0xFFFF0000u) == 0xFFFF0000u) {
    TranslatedPixelShader shader;
    if (TranslatePixelShader(p, n, &shader, &error) != valid) std::abort();
    if (valid) {
      if (shader.tokens > n) std::abort();
      FfpKey key;
      key.fog = uint8_t(n % 3);
      key.fogMode = uint8_t(n % 4);
      key.alphaFunc = uint8_t(n % 9);
      (void)PixelShaderSource(key, shader);
    }
  } else {
    VertexDeclaration declaration;
    (void)ParseDeclaration(p, n, &declaration, &error);
  }
  return 0;
}
