#pragma once
// Fixed-function emulation: GLSL programs generated from a compact key of the states that
// shape them, cached by that key.
//
// BuildFfpKey reads the state model into the key; VertexSource and FragmentSource turn a
// key into GLSL; the device uploads the uniforms (matrices, viewport, texture factor, alpha
// reference, bump matrices) when their inputs changed. New fixed-function features (lighting,
// fog, coordinate generation, texture transforms, vertex blending) add their states to the
// key and their code to the two generators; the key is compared and hashed as raw bytes, so
// every field must be fully initialised.
#include <epoxy/gl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/gfx/state.h"

namespace gfx::gl {

enum class TexKind : uint8_t { None = 0, Tex2D = 1, Cube = 2 };

struct StageKey {
  uint8_t colorOp = 1, alphaOp = 1;  // D3DTOP; DISABLE ends the cascade
  uint8_t colorArg[3] = {};          // arg0, arg1, arg2 (D3DTA with modifiers)
  uint8_t alphaArg[3] = {};
  uint8_t resultTemp = 0;  // RESULTARG is TEMP
  TexKind texture = TexKind::None;
  uint8_t texCoord = 0;  // coordinate set read by this stage
  uint8_t pad = 0;
};

struct FfpKey {
  uint8_t pretransformed = 0;
  uint8_t flatShading = 0;
  uint8_t specularEnable = 0;
  uint8_t alphaFunc = 0;  // D3DCMP; 0 = no alpha test
  uint8_t texCoordSets = 0;  // vertex coordinate sets present
  uint8_t pad[3] = {};
  StageKey stages[kMaxStages];

  bool operator==(const FfpKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

struct FfpKeyHash {
  size_t operator()(const FfpKey& key) const;
};

struct FfpProgram {
  GLuint program = 0;
  GLint wvp = -1, viewport = -1, textureFactor = -1, alphaRef = -1, bumpMatrix = -1;
  // Last values uploaded, so unchanged uniforms are not sent again.
  uint64_t uploadedStamp = ~0ull;
};

// Fills the key from the state model; textures say which stages have a texture (and which kind).
FfpKey BuildFfpKey(const StateModel& state, uint32_t fvf, const TexKind textures[kMaxStages]);

std::string VertexSource(const FfpKey& key);
std::string FragmentSource(const FfpKey& key);

class FfpCache {
 public:
  ~FfpCache();
  // Compiles on first use; nullptr if GL rejects the program (a bug of the generator).
  FfpProgram* Get(const FfpKey& key);
  void Clear();
  size_t Size() const { return programs_.size(); }

 private:
  std::unordered_map<FfpKey, std::unique_ptr<FfpProgram>, FfpKeyHash> programs_;
};

// Vertex attribute locations used by the generated programs.
constexpr GLuint kAttribPosition = 0;
constexpr GLuint kAttribNormal = 1;
constexpr GLuint kAttribDiffuse = 2;
constexpr GLuint kAttribSpecular = 3;
constexpr GLuint kAttribTexCoord0 = 4;  // 4..11
constexpr GLuint kAttribCount = 12;

// Pixel centres: Direct3D samples pixel c at c, GL at c + 0.5. Shifting by just under half
// a pixel keeps edges that pass exactly through a centre off GL's tie-breaking rule.
constexpr float kPixelOffset = 63.0f / 128.0f;

}  // namespace gfx::gl
