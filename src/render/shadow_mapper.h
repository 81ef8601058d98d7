#pragma once
// Shadow maps of the projected-texture lights: the textures they are rendered into (slots,
// reused scene after scene in the order the lights ask for them), the shared surfaces that
// complete a slot into a render-target pair, and the states the shadow and projection
// passes draw with.
#include <cstdint>
#include <vector>

#include "platform/gfx/device.h"
#include "resources/state_set.h"

struct ShadowSlot {
  gfx::Ref<gfx::Surface> surface;  // level 0 of texture
  gfx::Ref<gfx::Texture> texture;
  uint32_t size = 0;
  uint32_t levels = 1;
  gfx::Format format = gfx::D3DFMT_UNKNOWN;
  int usage = 0;  // kColourUsage or kDepthUsage
  bool rendered = false;  // rendered into since its mip levels were last rebuilt
};

class ShadowMapper {
 public:
  static constexpr int kColourUsage = 1;  // a colour render target: the light's texture with black casters
  static constexpr int kDepthUsage = 2;   // a depth texture compared when sampled

  ShadowMapper() = default;
  ShadowMapper(const ShadowMapper&) = delete;
  ShadowMapper& operator=(const ShadowMapper&) = delete;

  // The next slot of the wanted kind for this scene draw (a depth map when wantDepth and the
  // device has both kinds), made on first need; -1 when shadow maps are impossible or the
  // texture cannot be made.
  int AllocateShadowSlot(bool wantDepth);
  // Starts a scene draw (or a scene load): slots are handed out from the first again.
  void ResetCounters() { colourCounter_ = depthCounter_ = 0; }
  // Makes the slot the render (colour map) or depth (depth map) target and clears it to white
  // and depth 1. False for an invalid slot or a missing shared surface.
  bool BeginShadowSlot(int slot);
  // Depth bits of a depth map's format, 0 for a colour map, -1 for an invalid slot.
  int ShadowDepthBits(int slot) const;
  // Blending of the projection (blend 0 to 3), then the one- or two-stage lookup.
  void ApplyProjectionStates(int blend, bool twoStage);
  // The light's texture over the whole current map, the background casters are drawn on.
  void DrawLightTextureBackground(gfx::Texture* texture);
  // After a device reset (and whenever a shared surface becomes needed): the shared surfaces
  // and every slot's texture are made again.
  void CreateShadowSurfaces();
  // Before a device reset and at shutdown: every device object goes, the slots stay.
  void ReleaseShadowSurfaces();

  ShadowSlot* Slot(int slot);
  size_t SlotCount() const { return slots_.size(); }
  // 0 before the first allocation, 1 when no size was accepted.
  uint32_t MapSize() const { return mapSize_; }
  gfx::Format ColourFormat() const { return colourFormat_; }
  gfx::Format DepthFormat() const { return depthFormat_; }

 private:
  void DetermineSizeAndFormats();
  bool CreateSlotTexture(ShadowSlot& slot);

  gfx::Ref<gfx::Surface> colourSurface_;
  bool colourSurfaceNeeded_ = false;
  gfx::Ref<gfx::Surface> depthSurface_;
  bool depthSurfaceNeeded_ = false;
  uint32_t mapSize_ = 0;
  uint32_t colourLevels_ = 1;
  gfx::Format colourFormat_ = gfx::D3DFMT_UNKNOWN;
  gfx::Format depthFormat_ = gfx::D3DFMT_UNKNOWN;
  std::vector<ShadowSlot> slots_;
  int colourCounter_ = 0, depthCounter_ = 0;
};

// The states of the shadow and projection passes.
class ShadowMapperStates : public StateSetBase {
 public:
  enum Block : size_t {
    kColourMap = 0,      // casters drawn black, flat, both sides
    kSoftLight = 1,      // Gouraud, dithered, blended, no depth writes
    kDepthMap = 2,       // depth only
    kAfterShadowMap = 3,
    kBlendAdd = 4,       // kBlendAdd + blending_type
    kBlendMax = 5,
    kBlendReverseSubtract = 6,
    kBlendModulate = 7,
    kOneStage = 8,       // projected light texture (or colour map) on stage 0
    kTwoStages = 9,      // and the depth map compared on stage 1
    kAfterProjection = 10,
  };
  static ShadowMapperStates& Instance();
  void Record() override;
};

extern ShadowMapper* gShadowMapper;
void CreateShadowMapper();
void DestroyShadowMapper();
