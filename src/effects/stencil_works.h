#pragma once
// Stencil masking for the effects drawn after this one in the same frame: builds a mask in
// bit 0 of the target's stencil from where a texture's alpha reaches an animated threshold,
// and leaves the stencil test or stencil writing set up for the next effects. Draws nothing
// visible.
#include <cstdint>
#include <string>

#include "animation/controller.h"
#include "resources/state_set.h"
#include "timeline/effect.h"

class StencilWorksStates : public StateSetBase {
 public:
  // Blocks 0 to 5 are the stencil modes of the same number; 6 to 8 build the mask.
  enum Block : size_t { kMaskAlpha = 6, kMaskStencil = 7, kMaskRestore = 8 };

  static StencilWorksStates& Instance();
  void Record() override;
};

class StencilWorks : public Effect {
 public:
  enum Mode : int32_t {
    kOff = 0,         // no stencil test
    kInside = 1,      // draw where bit 0 is 0: where the mask's alpha reached the threshold
    kOutside = 2,     // draw where bit 0 is 1
    kSet = 3,         // drawing sets bit 0
    kClear = 4,       // drawing clears bit 0
    kInvert = 5,      // drawing inverts bit 0
  };

  explicit StencilWorks(const ParamList& params);

  void Render(int32_t localTime) override;

  // Modes outside 0 to 5 act as 0.
  int32_t mode = 0;
  std::string maskName;
  animation::Controller1D threshold{0.0f};
};
