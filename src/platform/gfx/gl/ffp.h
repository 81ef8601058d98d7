#pragma once
// Fixed-function emulation: GLSL programs generated from a compact key of the states that
// shape them, cached by that key.
//
// BuildFfpKey reads the state model into the key; VertexSource and FragmentSource turn a
// key into GLSL; the device uploads the uniforms when their inputs changed. The key holds
// only what changes the code: whether vertices are lit, blended, fogged (and how), where each
// stage's coordinates come from and how many components its texture transform keeps, the
// combiner and the kind of texture per stage. Everything else is a uniform: matrices, the
// enabled lights (kind included, up to eight), material, fog range and colour, texture
// factor, alpha reference, bump matrices, depth-compare scales. So a frame that changes only
// such values draws without generating programs. New features add their states to the key
// and their code to the two generators; the key is compared and hashed as raw bytes, so every
// field must be fully initialised.
//
// Programmable shaders share the cache: a key naming a vertex shader pairs the translated
// vs.1.1 body (shader_vs.h) with the generated fragment program, a key naming a pixel shader
// pairs the generated (or translated) vertex program with the translated ps.1.x body
// (shader_ps.h). Both keep the same varyings: colours, fog and one coordinate set per stage.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/shader_vs.h"
#include "platform/gfx/state.h"

namespace gfx::gl {

// Depth: a depth-stencil texture, sampled as a depth comparison against the third coordinate.
// DepthFiltered: the same under a linear filter: four comparisons of the nearest texels
// weighted bilinearly in the program, since what a driver's own filtered comparison does
// is left to the driver (llvmpipe filters, softpipe compares the nearest texel alone).
enum class TexKind : uint8_t { None = 0, Tex2D = 1, Cube = 2, Depth = 3, DepthFiltered = 4 };
inline bool IsDepthKind(TexKind kind) { return kind == TexKind::Depth || kind == TexKind::DepthFiltered; }

// Where a stage's texture coordinates come from (TEXCOORDINDEX's high word).
enum TexGen : uint8_t { kTexGenNone = 0, kTexGenNormal = 1, kTexGenPosition = 2, kTexGenReflection = 3 };

// Fog factor source.
enum FogKind : uint8_t { kFogNone = 0, kFogSpecularAlpha = 1, kFogVertex = 2, kFogTable = 3 };
// Fog depth: vertex fog reads eye z or the eye distance (range); table fog reads the
// pre-transformed z, the projected z or the clip w.
enum FogDepth : uint8_t { kFogEyeZ = 0, kFogRange = 1, kFogScreenZ = 2, kFogProjectedZ = 3, kFogClipW = 4 };

// Lighting colour sources, resolved against the vertex format.
enum ColorSource : uint8_t { kSourceMaterial = 0, kSourceDiffuse = 1, kSourceSpecular = 2 };

struct StageKey {
  uint8_t colorOp = 1, alphaOp = 1;  // D3DTOP; DISABLE ends the cascade
  uint8_t colorArg[3] = {};          // arg0, arg1, arg2 (D3DTA with modifiers)
  uint8_t alphaArg[3] = {};
  uint8_t resultTemp = 0;  // RESULTARG is TEMP
  TexKind texture = TexKind::None;
  uint8_t texCoord = 0;  // coordinate set read by this stage
  uint8_t inputComponents = 2;  // components of that set in the vertex (1..4)
  uint8_t texGen = kTexGenNone;
  uint8_t transformCount = 0;  // TEXTURETRANSFORMFLAGS COUNTn; 0 = no texture transform
  uint8_t projected = 0;       // divide by the last counted component
  uint8_t ownLod = 0;          // the program computes the level of detail (ffp.cpp: TexLookup)
  uint8_t pad[2] = {};
};

struct FfpKey {
  uint32_t vertexShader = 0;  // handle of a programmable vertex shader in place of the generated one
  uint32_t pixelShader = 0;   // handle of a pixel shader in place of the generated combiner
  uint8_t pretransformed = 0;
  uint8_t flatShading = 0;
  uint8_t specularEnable = 0;
  uint8_t alphaFunc = 0;  // D3DCMP; 0 = no alpha test
  uint8_t texCoordSets = 0;  // vertex coordinate sets present
  // Vertex pipeline (untransformed vertices only).
  uint8_t lighting = 0;
  uint8_t localViewer = 0;
  uint8_t normalizeNormals = 0;
  uint8_t hasNormal = 0;
  uint8_t hasSpecular = 0;
  uint8_t blendWeights = 0;  // weights read from the vertex; blendWeights + 1 world matrices
  uint8_t diffuseSource = kSourceMaterial, ambientSource = kSourceMaterial;
  uint8_t specularSource = kSourceMaterial, emissiveSource = kSourceMaterial;
  uint8_t fog = kFogNone;
  uint8_t fogMode = 0;  // D3DFOG_x of the fog in use
  uint8_t fogDepth = kFogEyeZ;
  uint8_t pad[2] = {};
  StageKey stages[kMaxStages];

  bool operator==(const FfpKey& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

struct FfpKeyHash {
  size_t operator()(const FfpKey& key) const;
};

// What the uniforms of the generated programs are computed from. The device stamps each
// group when it changes, and a program keeps the stamps of the values it was given, so a
// draw sends only the uniforms whose inputs changed since that program last drew.
enum UniformGroup : uint8_t {
  kUniformWorld,  // the blend world matrices
  kUniformView,
  kUniformProjection,
  kUniformTextureTransforms,
  kUniformMaterial,
  kUniformLights,
  kUniformRenderStates,
  kUniformStageStates,
  kUniformViewport,
  kUniformVertexConstants,
  kUniformPixelConstants,
  kUniformDepthUnits,
  kUniformGroups
};

constexpr uint32_t kMaxBlendMatrices = 4;

struct FfpProgram {
  GLuint program = 0;
  GLint wvp = -1, viewport = -1, textureFactor = -1, alphaRef = -1, bumpMatrix = -1;
  GLint worldView = -1, normalMatrix = -1, projection = -1, textureMatrix = -1;
  GLint lightCount = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightPosition = -1,
        lightDirection = -1, lightAttenuation = -1, lightSpot = -1;
  GLint materialDiffuse = -1, materialAmbient = -1, materialSpecular = -1, materialEmissive = -1,
        materialPower = -1, ambient = -1;
  GLint fog = -1, fogColor = -1, depthScale = -1;
  GLint shaderConstants = -1, pixelConstants = -1, bumpLuminance = -1;
  uint32_t blendMatrices = kMaxBlendMatrices;  // world-view and normal matrices the program reads
  // The device's last stamp when this program last drew (0: never): a group stamped later
  // has changed since.
  uint64_t uploadedUpTo = 0;
};

// Fills the key from the state model; textures say which stages have a texture (and which kind).
// Material colour sources that name a colour the vertex lacks fall back to the material.
// allStages: a pixel shader replaces the combiner, so every stage keeps its coordinates.
// The device builds a key again only when one of its inputs may have changed (render and
// stage states, the bound textures, the vertex format, the shaders, the projection): a new
// input that none of those covers must be added to the device's ProgramInputs.
FfpKey BuildFfpKey(const StateModel& state, uint32_t fvf, const TexKind textures[kMaxStages], bool allStages = false);

// Components of a vertex format's texture-coordinate set.
uint32_t TexCoordComponents(uint32_t fvf, uint32_t set);

std::string VertexSource(const FfpKey& key);
std::string FragmentSource(const FfpKey& key);
// A translated vs.1.1 body wrapped with the outputs the generated fragment programs read.
std::string ShaderVertexSource(const FfpKey& key, const TranslatedVertexShader& shader);

class FfpCache {
 public:
  ~FfpCache();
  // Compiles on first use; nullptr if GL rejects the program (a bug of the generator).
  FfpProgram* Get(const FfpKey& key);
  // With the vertex shader's source given (for keys naming a programmable vertex shader).
  FfpProgram* Get(const FfpKey& key, const std::string& vertexSource);
  FfpProgram* Get(const FfpKey& key, const std::string& vertexSource, const std::string& fragmentSource);
  // Drops the programs of a deleted vertex or pixel shader (0: none).
  void Forget(uint32_t vertexShader, uint32_t pixelShader);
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
constexpr GLuint kAttribBlendWeights = 12;  // up to three vertex-blend weights

constexpr uint32_t kMaxActiveLights = 8;

// Pixel centres: Direct3D samples pixel c at c, GL at c + 0.5. Shifting by just under half
// a pixel keeps edges that pass exactly through a centre off GL's tie-breaking rule.
constexpr float kPixelOffset = 63.0f / 128.0f;

}  // namespace gfx::gl
