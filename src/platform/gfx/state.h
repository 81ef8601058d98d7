#pragma once
// The device state model: every state the device holds, independent of the back end,
// and state blocks that record exactly the states set while recording.
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/gfx/device.h"

namespace gfx {

constexpr uint32_t kMaxStreams = 16;
constexpr uint32_t kMaxClipPlanes = 6;
constexpr uint32_t kVertexShaderConstants = 96;
constexpr uint32_t kPixelShaderConstants = 8;

// Which groups of state a change touched; the back end refreshes only those.
enum DirtyBits : uint32_t {
  kDirtyRenderStates = 1u << 0,
  kDirtyTransforms = 1u << 1,
  kDirtyMaterial = 1u << 2,
  kDirtyLights = 1u << 3,
  kDirtyTextures = 1u << 4,
  kDirtyShaders = 1u << 5,
  kDirtyConstants = 1u << 6,
  kDirtyViewport = 1u << 7,
  kDirtyStreams = 1u << 8,
  kDirtyIndices = 1u << 9,
  kDirtyClipPlanes = 1u << 10,
  kDirtyStageBase = 1u << 16,  // one bit per stage: kDirtyStageBase << stage
  kDirtyAll = 0xFFFFFFFFu,
};

struct LightSlot {
  Light light;
  bool enabled = false;
};

struct StreamSlot {
  Ref<VertexBuffer> buffer;
  uint32_t stride = 0;
};

struct StateModel {
  uint32_t renderStates[kRenderStateCount];
  uint32_t stageStates[kMaxStages][kStageStateCount];
  Matrix transforms[kTransformCount];
  Material material;
  std::map<uint32_t, LightSlot> lights;
  float clipPlanes[kMaxClipPlanes][4];
  Ref<BaseTexture> textures[kMaxStages];
  uint32_t vertexShader = 0;
  uint32_t pixelShader = 0;
  Vector4 vertexConstants[kVertexShaderConstants];
  Vector4 pixelConstants[kPixelShaderConstants];
  Viewport viewport;
  StreamSlot streams[kMaxStreams];
  Ref<IndexBuffer> indices;
  uint32_t baseVertexIndex = 0;

  StateModel() { Reset(false); }
  // Direct3D 8's initial values; ZENABLE is TRUE when the device has an automatic depth buffer.
  void Reset(bool depthEnabled);

  static uint32_t DefaultRenderState(RenderState state, bool depthEnabled);
  static uint32_t DefaultStageState(uint32_t stage, TextureStageStateType type);
  // The light a LightEnable of a never-set index uses: white, directional, along +z.
  static Light DefaultLight();
};

class StateBlock {
 public:
  void SetRenderState(RenderState state, uint32_t value);
  void SetStageState(uint32_t stage, TextureStageStateType type, uint32_t value);
  void SetTransform(TransformState state, const Matrix& matrix);
  void SetMaterial(const Material& material);
  void SetLight(uint32_t index, const Light& light);
  void LightEnable(uint32_t index, bool enable);
  void SetClipPlane(uint32_t index, const float* plane);
  void SetTexture(uint32_t stage, BaseTexture* texture);
  void SetVertexShader(uint32_t handle);
  void SetPixelShader(uint32_t handle);
  void SetVertexConstant(uint32_t reg, const Vector4& value);
  void SetPixelConstant(uint32_t reg, const Vector4& value);
  void SetViewport(const Viewport& viewport);
  void SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride);
  void SetIndices(IndexBuffer* buffer, uint32_t baseVertexIndex);

  // Sets every recorded state in the model; returns the DirtyBits it touched.
  uint32_t ApplyTo(StateModel& model) const;
  // Re-reads the recorded states' current values from the model (same set of states).
  void CaptureFrom(const StateModel& model);
  bool Empty() const;
  // Holds render and stage states alone.
  bool OnlyStates() const { return !others_; }

 private:
  std::bitset<kRenderStateCount> renderSet_;
  uint32_t renderStates_[kRenderStateCount] = {};
  std::bitset<kStageStateCount> stageSet_[kMaxStages];
  uint32_t stageStates_[kMaxStages][kStageStateCount] = {};
  // The states the sets hold, listed for ApplyTo (stage states as stage * kStageStateCount + type).
  std::vector<uint16_t> renderList_, stageList_;
  bool others_ = false;  // anything but render and stage states set (every other setter says so)
  std::map<uint32_t, Matrix> transforms_;
  std::optional<Material> material_;
  std::map<uint32_t, Light> lights_;
  std::map<uint32_t, bool> lightEnables_;
  std::map<uint32_t, std::array<float, 4>> clipPlanes_;
  std::map<uint32_t, Ref<BaseTexture>> textures_;
  std::optional<uint32_t> vertexShader_, pixelShader_;
  std::map<uint32_t, Vector4> vertexConstants_, pixelConstants_;
  std::optional<Viewport> viewport_;
  std::map<uint32_t, StreamSlot> streams_;
  std::optional<std::pair<Ref<IndexBuffer>, uint32_t>> indices_;
};

}  // namespace gfx
