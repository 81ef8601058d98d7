#pragma once
// The transition effects: Fade covers its target with a colour of animated opacity;
// CrossFade draws another render target's picture over its target with a blend mode.
#include <cstdint>

#include "animation/controller.h"
#include "resources/state_set.h"
#include "timeline/effect.h"

// 0: solid colour blended over the target; 1: back to the 3D defaults.
class FadeStates : public StateSetBase {
 public:
  static FadeStates& Instance();
  void Record() override;
};

// 0: a target's texture with the alpha taken from the texture factor; 1: back to the 3D defaults.
class CrossFadeStates : public StateSetBase {
 public:
  static CrossFadeStates& Instance();
  void Record() override;
};

class Fade : public Effect {
 public:
  // p0: colour 0x00RRGGBB; p1: visibility curve (1 leaves the picture, 0 covers it).
  explicit Fade(const ParamList& params);
  void Render(int32_t localTime) override;

  uint32_t colour = 0;
  animation::Controller1D visibility{0.0f};
};

class CrossFade : public Effect {
 public:
  // p0: source render target; p1: painter blend mode 1-6; p2: opacity curve.
  explicit CrossFade(const ParamList& params);
  void Render(int32_t localTime) override;

  int32_t source = 0;
  int32_t blendType = 0;
  animation::Controller1D opacity{0.0f};
};
