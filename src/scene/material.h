#pragma once
// Scene materials: the tool-side MATERIALPARAMS record plus the runtime state a material
// needs for drawing (recorded state block, resolved shaders and textures, animated values),
// and the eighteen fixed texture-stage set-ups selected by material_type.
#include <cstdint>
#include <functional>
#include <string>

#include "animation/controller.h"
#include "datastore/key_value_record.h"
#include "platform/gfx/types.h"
#include "resources/state_set.h"

struct Texture;

class MATERIALPARAMS : public SELFPACKING {
 public:
  std::string Pack() const override;
  // Replaces every field when "Type" is "Material"; anything else changes nothing.
  void Unpack(const std::string& text) override;

  std::string orig_name;
  std::string texture1, texture2, texture3;
  int32_t material_type = 0;
  int32_t surface_type = 0;
  int32_t translucency_type = 0;
  int32_t translucency_base = 0;
  uint32_t ambient = 0x00800000u;
  uint32_t diffuse = 0x00800000u;
  uint32_t specular = 0;
  uint32_t emissive = 0;
  float power = 0;
  std::string pixel_shader;
  std::string vertex_shader;
  int32_t texcoord1 = 0, texcoord2 = 0, texcoord3 = 0;
  animation::Controller1D ps_ctrl1{0.0f}, ps_ctrl2{0.0f}, vs_ctrl1{0.0f}, vs_ctrl2{0.0f};
};

class SceneMaterial : public MATERIALPARAMS {
 public:
  explicit SceneMaterial(int32_t index = 0) : index(index) {}
  SceneMaterial(const SceneMaterial&) = delete;
  SceneMaterial& operator=(const SceneMaterial&) = delete;

  void UpdateMaterial(int time);
  void BuildStateBlock(gfx::Color sceneAmbient);
  void InvalidateStateBlock() { stateBlock.Release(); }
  // mode 0: the normal passes; mode 2: the depth shadow-map pass.
  void ApplyMaterial(int mode);
  void MarkBoneUse(int bones) { boneUse |= 1u << bones; }

  // The cull mode ApplyMaterial(0) sets from surface_type; false where it sets none (a
  // surface_type outside 0-3, or no recorded block).
  bool AppliedCullMode(uint32_t* cull) const;

  bool HasPixelShader() const { return pixelShader != 0; }
  bool HasVertexShader() const { return vertexShaders[0] != 0 || vertexShaders[1] != 0; }

  int32_t index = 0;
  animation::Controller1D opacityController{0.0f};
  float opacity = 0;
  StateBlockHandle stateBlock;
  int32_t effectiveType = 0;
  const Texture* texture = nullptr;
  uint32_t pixelShader = 0;
  uint32_t vertexShaders[5] = {};
  uint32_t boneUse = 0;
  bool needsEnvironment = false;
  float psConstant[4] = {};
  float vsConstant[4] = {};
};

// One fixed texture-stage set-up, shared by every material of its code.
class MaterialType {
 public:
  virtual ~MaterialType() = default;
  // Records the type's states (called while a state block is being recorded).
  virtual void SetupStates() const;
  // Binds the textures the type uses; any of them may be null.
  virtual void SetTextures(const Texture* t1, const Texture* t2, const Texture* t3) const;
  // Which of texture1 (0) or texture2 (1) goes to stage 0 when the type's own binding is not used.
  virtual int FallbackTexture() const { return 0; }
  virtual bool IsSupported() const { return true; }
};

// The class for a material_type code, or null for codes without one.
const MaterialType* FindMaterialType(int32_t code);

// Capability flags the material types depend on, from the display's device capabilities.
struct MaterialCaps {
  bool twoTextures = false;
  bool bumpEnvMap = false;
  bool dot3 = false;
  bool environmentMap = false;  // the render targets have an environment cube map
};
MaterialCaps CurrentMaterialCaps();

// The vertex shaders of a material: [0] the named shader, [k] the variant for k bones
// ("skin.vso" -> "skin.2.vso"), the smallest existing variant of at least k bones, or 0.
void ResolveVertexShaders(const std::string& name, const std::function<uint32_t(const std::string&)>& find,
                          uint32_t (&shaders)[5]);

// Sphere mapping of camera-space normals into texture space.
gfx::Matrix SphereMapMatrix();

// 255 for 1 or more, 0 for 0 or less, else value x 255 + 0.5 truncated.
uint32_t PackChannel(float value);
gfx::ColorValue ColorFromArgb(uint32_t argb);
