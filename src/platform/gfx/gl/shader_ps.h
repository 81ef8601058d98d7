#pragma once
// Pixel shaders 1.0 to 1.4: translation of the token stream to a GLSL fragment body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gfx/gl/ffp.h"

namespace gfx::gl {

struct TranslatedPixelShader {
  uint32_t version = 0;  // minor version, 0..4
  std::string body;      // GLSL statements leaving the colour in r[0]
  std::string constants;  // def constants: GLSL assignments to the local constant array
  uint32_t samplers = 0;  // stages sampled
  bool writesDepth = false;  // texdepth or texm3x2depth
  size_t tokens = 0;
};

// Translates a ps.1.x token stream (at most maxTokens). kinds tells each stage's texture
// kind (2D, cube, depth) for the sampling instructions. False with a message when malformed.
bool TranslatePixelShader(const uint32_t* tokens, size_t maxTokens, TranslatedPixelShader* out, std::string* error);

// The whole fragment program: the translated body, then fog and alpha test as the key says.
std::string PixelShaderSource(const FfpKey& key, const TranslatedPixelShader& shader);

}  // namespace gfx::gl
