/*
 * Settles on one map size and the formats the device accepts, hands out slot textures in the order
 * they are asked for, and binds each together with a shared surface of the other kind. The first
 * AllocateShadowSlot call fixes size and formats. Two counters then walk the single slots_ vector,
 * one per kind. Around a device reset, ReleaseShadowSurfaces has to run before and
 * CreateShadowSurfaces after; slot indices stay valid through both. The second half records the
 * state blocks that the shadow and projection passes apply, each undone by a later "after" block.
 */
#include "render/shadow_mapper.h"

#include <algorithm>

#include "display/display_setup.h"
#include "render/light_passes.h"
#include "scene/scene_library.h"
#include "platform/d3dx/texture.h"
#include "resources/painter.h"
#include "resources/target.h"

using namespace gfx;

ShadowMapper* gShadowMapper = nullptr;

// A second call keeps the existing mapper and registers the scene handler again.
void CreateShadowMapper() {
  if (!gShadowMapper) gShadowMapper = new ShadowMapper;
  SetSceneLoadedHandler(render::PrepareMappedLights);
}

// The handler is cleared first, so PrepareMappedLights is no longer registered once the mapper is
// gone. Releasing before the delete also takes the slot textures off the device's stages, which
// dropping the mapper's own references would not do.
void DestroyShadowMapper() {
  SetSceneLoadedHandler({});
  if (gShadowMapper) gShadowMapper->ReleaseShadowSurfaces();
  delete gShadowMapper;
  gShadowMapper = nullptr;
}

namespace {

// The slot textures live in the default pool: a stage still holding one keeps it alive
// through a reset, which the device refuses.
void UnbindSlotTextures(const std::vector<ShadowSlot>& slots) {
  for (uint32_t stage = 0; stage < kMaxStages; ++stage) {
    // Scoped to one pass of the loop: GetTexture adds a reference, and holding it longer would
    // itself keep the texture alive.
    Ref<BaseTexture> bound;
    gDevice->GetTexture(stage, bound.Out());
    if (!bound) continue;
    for (const ShadowSlot& slot : slots)
      if (slot.texture && bound.Get() == slot.texture.Get()) gDevice->SetTexture(stage, nullptr);
  }
}

}  // namespace

// Depth is checked before colour because both kinds share mapSize_, and the colour check has to
// follow the size depth got. If 1024 is requested and the device trims the depth texture to 512,
// side becomes 512, colour is asked for at 512, and it is dropped unless 512 comes back. Either
// kind can fail alone; the other stays usable.
void ShadowMapper::DetermineSizeAndFormats() {
  const int setting = Target::Instance() ? Target::Instance()->ShadowMapSize() : 0;
  const uint32_t requested = setting == 1 ? 512 : setting == 2 ? 1024 : 256;
  colourLevels_ = std::max(1u, gDisplaySetup->renderTargetLevels);
  colourFormat_ = gDisplaySetup->presentParams.BackBufferFormat;
  depthFormat_ = gDisplaySetup->depthTextureFormat;
  const Caps& caps = gDisplaySetup->caps;
  // Without three stages and three simultaneous textures depth maps are ruled out here, and lights
  // fall back to colour maps.
  if (caps.MaxTextureBlendStages < 3 || caps.MaxSimultaneousTextures < 3) depthFormat_ = D3DFMT_UNKNOWN;

  uint32_t accepted = 0;
  uint32_t side = requested;
  if (depthFormat_ != D3DFMT_UNKNOWN) {
    // CheckTextureRequirements overwrites its arguments with what the device can do, so it gets
    // copies that are compared with the request afterwards.
    uint32_t w = requested, h = requested, levels = colourLevels_;
    Format format = depthFormat_;
    const Result r = d3dx::CheckTextureRequirements(gDevice, &w, &h, &levels, D3DUSAGE_DEPTHSTENCIL, &format,
                                                    D3DPOOL_DEFAULT);
    // A depth map needs exactly the depth format: a substitute could not be compared.
    if (Failed(r) || w != h || format != depthFormat_) {
      depthFormat_ = D3DFMT_UNKNOWN;
    } else {
      accepted = side = w;
      colourLevels_ = std::max(1u, levels);
    }
  }
  if (colourFormat_ != D3DFMT_UNKNOWN) {
    uint32_t w = side, h = side, levels = colourLevels_;
    Format format = colourFormat_;
    const Result r = d3dx::CheckTextureRequirements(gDevice, &w, &h, &levels, D3DUSAGE_RENDERTARGET, &format,
                                                    D3DPOOL_DEFAULT);
    // Unlike the depth map, a substitute colour format is fine and is stored below. Only a size
    // that is not square or differs from an accepted depth size rules colour out.
    if (Failed(r) || w != h || (depthFormat_ != D3DFMT_UNKNOWN && w != accepted)) {
      colourFormat_ = D3DFMT_UNKNOWN;
    } else {
      accepted = w;
      colourFormat_ = format;
      colourLevels_ = std::max(1u, levels);
    }
  }
  // 1 marks a failed search. Leaving 0 would make AllocateShadowSlot repeat the device checks on
  // each call. Nothing sets the size back to 0, so a later change of the size setting does not
  // reach this mapper.
  mapSize_ = accepted ? accepted : 1;
  if (mapSize_ == 1) colourFormat_ = depthFormat_ = D3DFMT_UNKNOWN;
}

// Ends with texture and surface both set or both null, provided the surface is null on entry, as
// it is for a fresh slot and for a released one. BeginShadowSlot relies on this when it tests the
// surface alone.
bool ShadowMapper::CreateSlotTexture(ShadowSlot& slot) {
  const bool depth = slot.usage == kDepthUsage;
  // One level for depth maps: nothing rebuilds the levels below a rendered depth map.
  Result r = gDevice->CreateTexture(slot.size, slot.size, depth ? 1 : slot.levels,
                                    depth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET, slot.format,
                                    D3DPOOL_DEFAULT, slot.texture.Out());
  if (Failed(r)) {
    ReportDeviceError("CreateTexture", r);
    slot.texture = nullptr;
    return false;
  }
  r = slot.texture->GetSurfaceLevel(0, slot.surface.Out());
  // The texture goes too, because CreateShadowSurfaces looks only at the texture to decide which
  // slots to make again.
  if (Failed(r)) {
    ReportDeviceError("GetSurfaceLevel", r);
    slot.surface = nullptr;
    slot.texture = nullptr;
    return false;
  }
  slot.rendered = false;
  return true;
}

// Continues from the counter of the chosen kind, skipping slots of the other. With slots colour,
// depth, colour and colourCounter_ at 1, a colour request passes over slot 1, returns 2 and leaves
// the counter at 3; the next one adds slot 3.
int ShadowMapper::AllocateShadowSlot(bool wantDepth) {
  if (!gDevice || !gDisplaySetup) return -1;
  if (mapSize_ == 0) DetermineSizeAndFormats();
  if (mapSize_ == 1) return -1;

  const bool haveDepth = depthFormat_ != D3DFMT_UNKNOWN, haveColour = colourFormat_ != D3DFMT_UNKNOWN;
  // wantDepth decides only when both kinds exist; otherwise the caller gets the kind there is and
  // must look at the slot's usage. At least one exists here, since mapSize_ would be 1 otherwise.
  const bool depth = haveDepth && (!haveColour || wantDepth);
  const int usage = depth ? kDepthUsage : kColourUsage;
  int& counter = depth ? depthCounter_ : colourCounter_;

  for (size_t i = size_t(counter); i < slots_.size(); ++i)
    if (slots_[i].usage == usage) {
      counter = int(i) + 1;
      return int(i);
    }

  ShadowSlot slot;
  slot.size = mapSize_;
  slot.levels = depth ? 1 : colourLevels_;
  slot.format = depth ? depthFormat_ : colourFormat_;
  slot.usage = usage;
  // On failure nothing is added and the counter stays put, so the next request tries again.
  if (!CreateSlotTexture(slot)) return -1;
  slots_.push_back(std::move(slot));
  const int index = int(slots_.size()) - 1;
  counter = index + 1;

  // Crossed on purpose: a depth slot needs a colour surface beside it, a colour slot a depth
  // surface. The flag must be set before the call, which makes flagged surfaces only. If that
  // fails, the slot is still returned, and BeginShadowSlot refuses it until a later call succeeds.
  bool& needed = depth ? colourSurfaceNeeded_ : depthSurfaceNeeded_;
  if (!needed) {
    needed = true;
    CreateShadowSurfaces();
  }
  return index;
}

// Fills in only what is null, so it can be called at any time without replacing live surfaces or
// textures.
void ShadowMapper::CreateShadowSurfaces() {
  if (!gDevice || !gDisplaySetup) return;
  if (colourSurfaceNeeded_ && !colourSurface_) {
    // Matches the slots in size and has no multisampling, because a texture's level surface has
    // none and the two halves of a target pair must agree. kDepthMap masks colour writes, so
    // casters leave nothing in it.
    const Result r = gDevice->CreateRenderTarget(mapSize_, mapSize_, gDisplaySetup->presentParams.BackBufferFormat,
                                                 D3DMULTISAMPLE_NONE, false, colourSurface_.Out());
    if (Failed(r)) {
      ReportDeviceError("CreateRenderTarget", r);
      colourSurface_ = nullptr;
    }
  }
  if (depthSurfaceNeeded_ && !depthSurface_ && Target::Instance())
    depthSurface_ = Ref<Surface>(Target::Instance()->SharedDepthSurface(mapSize_, mapSize_));
  // Size, levels, format and usage outlive a release, which is enough to rebuild the texture under
  // the same index. The shadow content is lost and has to be rendered again.
  for (ShadowSlot& slot : slots_)
    if (!slot.texture) CreateSlotTexture(slot);
}

// Unbinding comes first, while the slots still hold the pointers to compare with the stages. The
// needed flags are kept, so CreateShadowSurfaces knows afterwards which shared surfaces to bring
// back.
void ShadowMapper::ReleaseShadowSurfaces() {
  if (gDevice) UnbindSlotTextures(slots_);
  colourSurface_ = nullptr;
  depthSurface_ = nullptr;
  for (ShadowSlot& slot : slots_) {
    // A level surface counts as a reference to its texture, so both must be dropped.
    slot.surface = nullptr;
    slot.texture = nullptr;
  }
}

// The pointer is good only until AllocateShadowSlot adds a slot, which may move the vector's
// elements. Keep the index instead.
ShadowSlot* ShadowMapper::Slot(int slot) {
  return slot >= 0 && size_t(slot) < slots_.size() ? &slots_[size_t(slot)] : nullptr;
}

bool ShadowMapper::BeginShadowSlot(int index) {
  ShadowSlot* slot = Slot(index);
  // The surface is null after a release or a failed creation.
  if (!slot || !slot->surface || !Target::Instance()) return false;
  const bool depth = slot->usage == kDepthUsage;
  if (depth ? !colourSurface_ : !depthSurface_) return false;
  slot->rendered = true;
  const bool selected = depth ? Target::Instance()->SelectSurfaces(colourSurface_.Get(), slot->surface.Get())
                              : Target::Instance()->SelectSurfaces(slot->surface.Get(), depthSurface_.Get());
  if (!selected) return false;
  // Depth 1 is the far plane, so casters pass the depth test on a fresh map, and a depth map texel
  // that no caster covers counts as lit. For a depth slot the colour clear goes to the shared
  // surface.
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00FFFFFFu, 1.0f, 0);
  return true;
}

// Stencil and unused bits do not count: D24S8 gives 24 and D15S1 gives 15. A depth format not
// listed reads as 0, just like a colour map.
int ShadowMapper::ShadowDepthBits(int index) const {
  if (index < 0 || size_t(index) >= slots_.size()) return -1;
  switch (slots_[size_t(index)].format) {
    case D3DFMT_D32: return 32;
    case D3DFMT_D15S1: return 15;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4: return 24;
    case D3DFMT_D16: return 16;
    default: return 0;
  }
}

// blend is not range-checked: 2 gives block 6, kBlendReverseSubtract, but 4 would land on
// kOneStage. The two blocks touch separate states, so neither overrides the other.
// kAfterProjection has to follow once the lights are drawn.
void ShadowMapper::ApplyProjectionStates(int blend, bool twoStage) {
  ShadowMapperStates& states = ShadowMapperStates::Instance();
  states.Apply(ShadowMapperStates::kBlendAdd + size_t(blend));
  states.Apply(twoStage ? ShadowMapperStates::kTwoStages : ShadowMapperStates::kOneStage);
}

// Draws into whichever target is selected, so BeginShadowSlot for a colour slot comes first.
// kPlain switches depth off, which leaves the cleared depth untouched and lets the casters drawn
// next cover the picture.
void ShadowMapper::DrawLightTextureBackground(gfx::Texture* texture) {
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  // The half-pixel shift lines texel centres up with pixel centres: a 512 map spans -0.5 to 511.5,
  // exactly 512 pixels, while u and v run from 0 to 1.
  const float far = float(mapSize_) - 0.5f;
  const Vertex strip[4] = {{-0.5f, -0.5f, 1, 1, 0, 0},
                           {far, -0.5f, 1, 1, 1, 0},
                           {-0.5f, far, 1, 1, 0, 1},
                           {far, far, 1, 1, 1, 1}};
  PainterStates& painter = PainterStates::Instance();
  painter.Apply(PainterStates::kPlain);
  gDevice->SetTexture(0, texture);
  gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex));
  painter.Apply(PainterStates::kRestore);
}

// ---- ShadowMapperStates ----

ShadowMapperStates& ShadowMapperStates::Instance() {
  static ShadowMapperStates instance;
  return instance;
}

namespace {

Material BlackMaterial() { return Material{}; }

// Only diffuse is white; ambient, specular and emissive stay zero, so a lit surface gets just what
// the enabled lights' diffuse gives it.
Material WhiteMaterial() {
  Material m{};
  m.Diffuse = ColorValue{1, 1, 1, 0};
  return m;
}

// kAfterProjection later turns blending off and restores the add operation and depth writes, but
// not the two factors; code that enables blending has to set its own.
void Blending(uint32_t op, uint32_t source, uint32_t destination) {
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  gDevice->SetRenderState(D3DRS_BLENDOP, op);
  gDevice->SetRenderState(D3DRS_SRCBLEND, source);
  gDevice->SetRenderState(D3DRS_DESTBLEND, destination);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
}

// Stage 0 reads the camera-space position through its texture transform, divided by the
// transform's fourth output: the lookup lands where the light's view and projection put
// each point.
void ProjectedStage(uint32_t stage) {
  // Clamping repeats the edge texels outside the projection; wrapping would tile the light across
  // the scene.
  gDevice->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  gDevice->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  gDevice->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION | stage);
  gDevice->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
}

}  // namespace

// Blocks must be recorded in the order of the Block enumerators, since Apply picks them by that
// number. A new block goes at the matching place in both.
void ShadowMapperStates::Record() {
  const Material black = BlackMaterial(), white = WhiteMaterial();

  // 0: colour map. Casters come out black whatever their material does, vertex shaders
  // included: stage 0 selects the (black) texture factor; fog would tint them, so it is off.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 0);
  gDevice->SetMaterial(&black);
  gDevice->SetRenderState(D3DRS_FOGENABLE, 0);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
  // With a pixel shader bound the stage operations set below would be ignored.
  gDevice->SetPixelShader(0);
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  gDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  gDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  EndBlock();

  // 1
  BeginBlock();
  gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 1);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  EndBlock();

  // 2: depth map.
  BeginBlock();
  // Only depth matters here, so lighting and colour writes are off. With the alpha test off,
  // cut-out textures cast solid shadows.
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  gDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 0);
  gDevice->SetMaterial(&black);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetPixelShader(0);
  EndBlock();

  // 3: after a shadow map.
  BeginBlock();
  // Undoes both map passes, so one block serves after either kind. Without the colour write mask,
  // drawing after a depth map would leave no colour at all.
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                      D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 1);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetMaterial(&white);
  gDevice->LightEnable(0, false);
  gDevice->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  gDevice->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  gDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  EndBlock();

  // 4 to 7: the four blending types.
  BeginBlock();
  // With a projected value of 0.5 over 0.2 on screen, the four types give 0.5 x 0.5 + 0.2 = 0.45
  // here, then the maximum 0.5, then 0.2 - 0.5 clamped to 0, then the product 0.1.
  Blending(D3DBLENDOP_ADD, D3DBLEND_SRCCOLOR, D3DBLEND_ONE);
  EndBlock();
  BeginBlock();
  Blending(D3DBLENDOP_MAX, D3DBLEND_ONE, D3DBLEND_ONE);
  EndBlock();
  BeginBlock();
  Blending(D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE);
  EndBlock();
  BeginBlock();
  // Lighting is off so that the texture alone scales the screen; kAfterProjection turns it on
  // again.
  Blending(D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  EndBlock();

  // 8: one projected stage.
  BeginBlock();
  // Stage 0's colour operation is not set here. kAfterShadowMap and kAfterProjection both leave it
  // at texture times current, which on stage 0 is the lit diffuse colour.
  gDevice->SetMaterial(&white);
  ProjectedStage(0);
  gDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  gDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  gDevice->SetTexture(1, nullptr);
  gDevice->SetTexture(2, nullptr);
  EndBlock();

  // 9: the light texture on stage 0, the depth comparison on stage 1.
  BeginBlock();
  gDevice->SetMaterial(&white);
  ProjectedStage(0);
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  gDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // Stage 1 multiplies the lit texture colour by the comparison result, so shadowed points go
  // dark. It uses its own texture transform, which the caller has to set as well.
  ProjectedStage(1);
  gDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  gDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  gDevice->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  gDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  gDevice->SetTextureStageState(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  // Depth maps have a single level, so there is nothing to filter between.
  gDevice->SetTextureStageState(1, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  EndBlock();

  // 10: after the projected lights.
  BeginBlock();
  gDevice->LightEnable(0, false);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  gDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  gDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  // Unbinding matters beyond tidiness: a slot texture left on a stage would be both source and
  // target when that slot is next rendered.
  for (uint32_t stage = 0; stage < 3; ++stage) {
    gDevice->SetTexture(stage, nullptr);
    gDevice->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    gDevice->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    gDevice->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    gDevice->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  gDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  for (uint32_t stage = 1; stage < 3; ++stage) {
    gDevice->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    gDevice->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Called while recording, so the filters chosen from the caps become part of the block and
    // replace the ones kTwoStages put on stage 1.
    if (gDisplaySetup) gDisplaySetup->SetTextureFilter(stage, true, false);
  }
  EndBlock();
}
