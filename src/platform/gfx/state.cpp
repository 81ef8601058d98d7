/*
 * Fills a device state model with its starting values and moves states between that model and
 * state blocks. A block's setters record values and remember which states were recorded. ApplyTo
 * then copies those values into a model and returns DirtyBits for the groups that changed, while
 * CaptureFrom goes the other way and refreshes the recorded values without adding or dropping a
 * state. Render and stage states live in flat arrays with bit sets and lists beside them; the
 * rarer kinds live in maps and optionals behind the others_ flag. Apart from this, one
 * process-wide filter can adjust device capabilities.
 */
#include "platform/gfx/state.h"

#include <array>
#include <cstring>

namespace gfx {

namespace {

// Writes the diagonal alone, so it relies on a fresh Matrix being zero elsewhere.
Matrix Identity() {
  Matrix m;
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

}  // namespace

// States without a case start at 0. The table holds plain uint32_t values, so float-valued states
// go through FloatToState; depthEnabled matters to ZENABLE alone.
uint32_t StateModel::DefaultRenderState(RenderState state, bool depthEnabled) {
  switch (state) {
    case D3DRS_ZENABLE: return depthEnabled ? D3DZB_TRUE : D3DZB_FALSE;
    case D3DRS_FILLMODE: return D3DFILL_SOLID;
    case D3DRS_SHADEMODE: return D3DSHADE_GOURAUD;
    case D3DRS_ZWRITEENABLE: return 1;
    case D3DRS_LASTPIXEL: return 1;
    case D3DRS_SRCBLEND: return D3DBLEND_ONE;
    case D3DRS_DESTBLEND: return D3DBLEND_ZERO;
    case D3DRS_CULLMODE: return D3DCULL_CCW;
    case D3DRS_ZFUNC: return D3DCMP_LESSEQUAL;
    case D3DRS_ALPHAFUNC: return D3DCMP_ALWAYS;
    case D3DRS_FOGEND: return FloatToState(1.0f);
    case D3DRS_FOGDENSITY: return FloatToState(1.0f);
    case D3DRS_STENCILFAIL: return D3DSTENCILOP_KEEP;
    case D3DRS_STENCILZFAIL: return D3DSTENCILOP_KEEP;
    case D3DRS_STENCILPASS: return D3DSTENCILOP_KEEP;
    case D3DRS_STENCILFUNC: return D3DCMP_ALWAYS;
    case D3DRS_STENCILMASK: return 0xFFFFFFFFu;
    case D3DRS_STENCILWRITEMASK: return 0xFFFFFFFFu;
    case D3DRS_TEXTUREFACTOR: return 0xFFFFFFFFu;
    case D3DRS_CLIPPING: return 1;
    case D3DRS_LIGHTING: return 1;
    case D3DRS_COLORVERTEX: return 1;
    case D3DRS_LOCALVIEWER: return 1;
    case D3DRS_DIFFUSEMATERIALSOURCE: return D3DMCS_COLOR1;
    case D3DRS_SPECULARMATERIALSOURCE: return D3DMCS_COLOR2;
    case D3DRS_POINTSIZE: return FloatToState(1.0f);
    case D3DRS_POINTSIZE_MIN: return FloatToState(0.0f);
    case D3DRS_POINTSCALE_A: return FloatToState(1.0f);
    case D3DRS_MULTISAMPLEANTIALIAS: return 1;
    case D3DRS_MULTISAMPLEMASK: return 0xFFFFFFFFu;
    case D3DRS_PATCHSEGMENTS: return FloatToState(1.0f);
    case D3DRS_POINTSIZE_MAX: return FloatToState(64.0f);
    // Red, green, blue and alpha writes are bits 1, 2, 4 and 8, so 0xF enables the four channels.
    case D3DRS_COLORWRITEENABLE: return 0xF;
    case D3DRS_BLENDOP: return D3DBLENDOP_ADD;
    case D3DRS_POSITIONORDER: return 3;
    case D3DRS_NORMALORDER: return 1;
    case D3DRS_DEBUGMONITORTOKEN: return 0;
    default: return 0;
  }
}

// Stage 0 starts with a working colour and alpha operation and later stages start disabled, so
// texturing ends after the first stage until the program enables more.
uint32_t StateModel::DefaultStageState(uint32_t stage, TextureStageStateType type) {
  switch (type) {
    case D3DTSS_COLOROP: return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    case D3DTSS_ALPHAOP: return stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    case D3DTSS_COLORARG1:
    case D3DTSS_ALPHAARG1: return D3DTA_TEXTURE;
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG: return D3DTA_CURRENT;
    // Each stage starts with the coordinate set of its own number: stage 2 reads set 2.
    case D3DTSS_TEXCOORDINDEX: return stage;
    case D3DTSS_ADDRESSU:
    case D3DTSS_ADDRESSV:
    case D3DTSS_ADDRESSW: return D3DTADDRESS_WRAP;
    case D3DTSS_MAGFILTER:
    case D3DTSS_MINFILTER: return D3DTEXF_POINT;
    case D3DTSS_MIPFILTER: return D3DTEXF_NONE;
    case D3DTSS_MAXANISOTROPY: return 1;
    default: return 0;
  }
}

// Fields not assigned here keep the values Light gives itself. ApplyTo uses this light when an
// index is enabled that the model doesn't hold yet.
Light StateModel::DefaultLight() {
  Light light;
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 0};
  light.Direction = {0, 0, 1};
  return light;
}

// The constructor runs this first, when the plain arrays still hold indeterminate values, so a
// state array added to the model needs its own line here.
void StateModel::Reset(bool depthEnabled) {
  for (uint32_t i = 0; i < kRenderStateCount; ++i) renderStates[i] = DefaultRenderState(i, depthEnabled);
  for (uint32_t s = 0; s < kMaxStages; ++s)
    for (uint32_t t = 0; t < kStageStateCount; ++t) stageStates[s][t] = DefaultStageState(s, t);
  const Matrix identity = Identity();
  for (auto& m : transforms) m = identity;
  material = Material{};
  // Drops the enable flags together with the definitions, since both live in the slot.
  lights.clear();
  std::memset(clipPlanes, 0, sizeof clipPlanes);
  // Assigning null releases the reference the model held on the texture.
  for (auto& t : textures) t = nullptr;
  vertexShader = 0;
  pixelShader = 0;
  for (auto& c : vertexConstants) c = {};
  for (auto& c : pixelConstants) c = {};
  viewport = Viewport{};
  for (auto& s : streams) s = StreamSlot{};
  indices = nullptr;
  baseVertexIndex = 0;
}

// An index outside the table is ignored. Setting one state twice keeps a single list entry and the
// last value.
void StateBlock::SetRenderState(RenderState state, uint32_t value) {
  if (state >= kRenderStateCount) return;
  // The bit must be tested before it is set below; otherwise the state would not be listed and
  // ApplyTo would pass over it.
  if (!renderSet_.test(state)) renderList_.push_back(uint16_t(state));
  renderSet_.set(state);
  renderStates_[state] = value;
}

void StateBlock::SetStageState(uint32_t stage, TextureStageStateType type, uint32_t value) {
  if (stage >= kMaxStages || type >= kStageStateCount) return;
  // Packs stage and type into one number that ApplyTo splits again. With a count of 32, stage 2
  // and type 5 would give 69, and 69 / 32 = 2, 69 % 32 = 5. The range check on type keeps this
  // reversible.
  if (!stageSet_[stage].test(type)) stageList_.push_back(uint16_t(stage * kStageStateCount + type));
  stageSet_[stage].set(type);
  stageStates_[stage][type] = value;
}

// Like the setters below, it must raise others_, or ApplyTo returns before it reaches the maps.
// The key isn't range-checked here; ApplyTo and CaptureFrom skip transforms beyond the model's
// array.
void StateBlock::SetTransform(TransformState state, const Matrix& matrix) {
  others_ = true;
  transforms_[state] = matrix;
}
void StateBlock::SetMaterial(const Material& material) {
  others_ = true;
  material_ = material;
}
void StateBlock::SetLight(uint32_t index, const Light& light) {
  others_ = true;
  lights_[index] = light;
}
// Kept apart from the definitions, so a block can switch a light without also recording its
// parameters.
void StateBlock::LightEnable(uint32_t index, bool enable) {
  others_ = true;
  lightEnables_[index] = enable;
}
// plane must point to four floats; they are copied, so the caller may reuse the array.
void StateBlock::SetClipPlane(uint32_t index, const float* plane) {
  others_ = true;
  clipPlanes_[index] = {plane[0], plane[1], plane[2], plane[3]};
}
// The Ref keeps the texture alive as long as the block records it. A null texture is recorded too
// and unbinds the stage when applied.
void StateBlock::SetTexture(uint32_t stage, BaseTexture* texture) {
  others_ = true;
  textures_[stage] = Ref<BaseTexture>(texture);
}
void StateBlock::SetVertexShader(uint32_t handle) {
  others_ = true;
  vertexShader_ = handle;
}
void StateBlock::SetPixelShader(uint32_t handle) {
  others_ = true;
  pixelShader_ = handle;
}
void StateBlock::SetVertexConstant(uint32_t reg, const Vector4& value) {
  others_ = true;
  vertexConstants_[reg] = value;
}
void StateBlock::SetPixelConstant(uint32_t reg, const Vector4& value) {
  others_ = true;
  pixelConstants_[reg] = value;
}
void StateBlock::SetViewport(const Viewport& viewport) {
  others_ = true;
  viewport_ = viewport;
}
void StateBlock::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t stride) {
  others_ = true;
  streams_[stream] = StreamSlot{Ref<VertexBuffer>(buffer), stride};
}
void StateBlock::SetIndices(IndexBuffer* buffer, uint32_t baseVertexIndex) {
  others_ = true;
  indices_ = std::make_pair(Ref<IndexBuffer>(buffer), baseVertexIndex);
}

// Looks at what was recorded, not at the values: a render state set to 0 or a shader handle of 0
// still makes the block non-empty.
bool StateBlock::Empty() const {
  if (renderSet_.any()) return false;
  for (const auto& s : stageSet_)
    if (s.any()) return false;
  return transforms_.empty() && !material_ && lights_.empty() && lightEnables_.empty() && clipPlanes_.empty() &&
         textures_.empty() && !vertexShader_ && !pixelShader_ && vertexConstants_.empty() &&
         pixelConstants_.empty() && !viewport_ && streams_.empty() && !indices_;
}

// Reports only what the block changed: a block applied again over its own states (a
// material set once per object) leaves the back end nothing to send.
uint32_t StateBlock::ApplyTo(StateModel& model) const {
  uint32_t dirty = 0;
  // Compares raw bytes, so 0.0 and -0.0 count as different. Both sides must have the same type,
  // because the size is taken from the target.
  auto assign = [&dirty](auto& to, const auto& from, uint32_t bit) {
    if (std::memcmp(&to, &from, sizeof to) == 0) return;
    to = from;
    dirty |= bit;
  };
  for (const uint16_t i : renderList_) assign(model.renderStates[i], renderStates_[i], kDirtyRenderStates);
  for (const uint16_t i : stageList_) {
    const uint32_t s = i / kStageStateCount, t = i % kStageStateCount;
    // Stage s has its own dirty bit: stage 2 sets 1 << 18.
    assign(model.stageStates[s][t], stageStates_[s][t], kDirtyStageBase << s);
  }
  if (!others_) return dirty;
  for (const auto& [state, matrix] : transforms_)
    if (state < kTransformCount) assign(model.transforms[state], matrix, kDirtyTransforms);
  if (material_) assign(model.material, *material_, kDirtyMaterial);
  for (const auto& [index, light] : lights_) {
    auto it = model.lights.find(index);
    if (it == model.lights.end()) {
      // Indexing the map creates the slot with enabled false, so defining a light doesn't switch
      // it on.
      model.lights[index].light = light;
      dirty |= kDirtyLights;
    } else {
      assign(it->second.light, light, kDirtyLights);
    }
  }
  for (const auto& [index, enable] : lightEnables_) {
    auto it = model.lights.find(index);
    // Enabling or disabling an unknown index creates its default light. The slot starts disabled,
    // so a recorded false adds it without setting a dirty bit.
    if (it == model.lights.end()) it = model.lights.emplace(index, LightSlot{StateModel::DefaultLight(), false}).first;
    if (it->second.enabled != enable) dirty |= kDirtyLights;
    it->second.enabled = enable;
  }
  for (const auto& [index, plane] : clipPlanes_)
    if (index < kMaxClipPlanes && std::memcmp(model.clipPlanes[index], plane.data(), sizeof(float) * 4) != 0) {
      std::memcpy(model.clipPlanes[index], plane.data(), sizeof(float) * 4);
      dirty |= kDirtyClipPlanes;
    }
  for (const auto& [stage, texture] : textures_)
    if (stage < kMaxStages && model.textures[stage].Get() != texture.Get()) {
      // Copying the Ref takes a reference for the model and releases the one on the texture bound
      // before.
      model.textures[stage] = texture;
      dirty |= kDirtyTextures;
    }
  if (vertexShader_) assign(model.vertexShader, *vertexShader_, kDirtyShaders);
  if (pixelShader_) assign(model.pixelShader, *pixelShader_, kDirtyShaders);
  for (const auto& [reg, value] : vertexConstants_)
    if (reg < kVertexShaderConstants) assign(model.vertexConstants[reg], value, kDirtyConstants);
  for (const auto& [reg, value] : pixelConstants_)
    if (reg < kPixelShaderConstants) assign(model.pixelConstants[reg], value, kDirtyConstants);
  if (viewport_) assign(model.viewport, *viewport_, kDirtyViewport);
  for (const auto& [stream, slot] : streams_)
    if (stream < kMaxStreams &&
        (model.streams[stream].buffer.Get() != slot.buffer.Get() || model.streams[stream].stride != slot.stride)) {
      model.streams[stream] = slot;
      dirty |= kDirtyStreams;
    }
  if (indices_ && (model.indices.Get() != indices_->first.Get() || model.baseVertexIndex != indices_->second)) {
    model.indices = indices_->first;
    model.baseVertexIndex = indices_->second;
    dirty |= kDirtyIndices;
  }
  return dirty;
}

// Overwrites values in place and leaves the bit sets, lists and map keys alone, so a later ApplyTo
// touches the same states as before.
void StateBlock::CaptureFrom(const StateModel& model) {
  for (uint32_t i = 0; i < kRenderStateCount; ++i)
    if (renderSet_.test(i)) renderStates_[i] = model.renderStates[i];
  for (uint32_t s = 0; s < kMaxStages; ++s)
    for (uint32_t t = 0; t < kStageStateCount; ++t)
      if (stageSet_[s].test(t)) stageStates_[s][t] = model.stageStates[s][t];
  for (auto& [state, matrix] : transforms_)
    if (state < kTransformCount) matrix = model.transforms[state];
  if (material_) material_ = model.material;
  for (auto& [index, light] : lights_) {
    auto it = model.lights.find(index);
    // A light missing from the model keeps its recorded definition, while the loop below records a
    // missing light as disabled.
    if (it != model.lights.end()) light = it->second.light;
  }
  for (auto& [index, enable] : lightEnables_) {
    auto it = model.lights.find(index);
    enable = it != model.lights.end() && it->second.enabled;
  }
  for (auto& [index, plane] : clipPlanes_)
    if (index < kMaxClipPlanes) std::memcpy(plane.data(), model.clipPlanes[index], sizeof(float) * 4);
  for (auto& [stage, texture] : textures_)
    if (stage < kMaxStages) texture = model.textures[stage];
  if (vertexShader_) vertexShader_ = model.vertexShader;
  if (pixelShader_) pixelShader_ = model.pixelShader;
  for (auto& [reg, value] : vertexConstants_)
    if (reg < kVertexShaderConstants) value = model.vertexConstants[reg];
  for (auto& [reg, value] : pixelConstants_)
    if (reg < kPixelShaderConstants) value = model.pixelConstants[reg];
  if (viewport_) viewport_ = model.viewport;
  for (auto& [stream, slot] : streams_)
    if (stream < kMaxStreams) slot = model.streams[stream];
  if (indices_) indices_ = std::make_pair(model.indices, model.baseVertexIndex);
}

namespace {
// A function-local static is built on first use, so a filter can be installed during static
// initialisation of another source file.
std::function<void(Caps&)>& CapsFilter() {
  static std::function<void(Caps&)> filter;
  return filter;
}
}  // namespace

// Replaces the previous filter; an empty function removes it.
void SetCapsFilter(std::function<void(Caps&)> filter) { CapsFilter() = std::move(filter); }

void ApplyCapsFilter(Caps& caps) {
  if (CapsFilter()) CapsFilter()(caps);
}

}  // namespace gfx
