#pragma once
// Small helpers shared by the 2D effects.
#include <algorithm>
#include <string>

#include "display/display_setup.h"
#include "platform/gfx/device.h"
#include "resources/target.h"

namespace effects {

// NaN (an animated value whose keys hold NaN) reads as 0, so it never reaches an integer
// conversion.
inline float Clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// The viewport of render target index as a pixel rectangle. An effect whose target does not
// exist draws into whatever target is current, so then it is that target's viewport.
inline gfx::Rect TargetRect(int index) {
  gfx::Viewport vp;
  const Target* targets = Target::Instance();
  const TargetEntry* entry = targets && index >= 0 ? targets->GetEntry(unsigned(index)) : nullptr;
  if (entry)
    vp = entry->viewport;
  else
    gDevice->GetViewport(&vp);
  return {int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width), int32_t(vp.Y + vp.Height)};
}

// Selects the effect's target (no depth or stencil clear, black); the result is not
// consulted, as a missing target leaves the current one in place.
inline void SelectTarget(int index, int clearMode) {
  if (Target* targets = Target::Instance()) targets->Select(unsigned(index), false, false, clearMode, 0);
}

// The render-target number of a "<Target %i>" name with a one-digit number: its
// second-to-last character minus the digit zero; -1 for a name too short to have one.
inline int TargetDigit(const std::string& name) {
  return name.size() >= 2 ? name[name.size() - 2] - '0' : -1;
}

// The texture coordinates at which render target index's usable area ends; false when
// there is no such target with a texture.
inline bool TargetExtent(int index, float& u, float& v) {
  const Target* targets = Target::Instance();
  const TargetEntry* entry = targets && index >= 0 ? targets->GetEntry(unsigned(index)) : nullptr;
  if (!entry || !entry->texture || !entry->width || !entry->height) return false;
  targets->GetTexCoordExtent(unsigned(index), u, v);
  return true;
}

}  // namespace effects
