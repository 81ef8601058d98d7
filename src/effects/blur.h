#pragma once
// The blur effects, both weighted sums of texture samples drawn by the painter: a separable
// nine-tap Blur through an intermediate render target, and RadialBlur, which sums copies of
// a texture zoomed and turned a little more each about an animated centre.
#include <cstdint>
#include <string>
#include <vector>

#include "animation/controller.h"
#include "timeline/effect.h"

class Blur : public Effect {
 public:
  // p0: source texture name (may be a "<Target %i>" entry); p1: intermediate render target
  // for the horizontal pass; p2: radius curve.
  explicit Blur(const ParamList& params);
  void Render(int32_t localTime) override;

  std::string sourceName;
  int32_t intermediate = 0;
  animation::Controller1D radius{0.0f};
};

// One DrawSamples call of a radial blur: copies first .. first + count - 1.
struct RadialPass {
  int first = 0;
  int count = 0;
  int weight1 = 0;  // copies 0 and 1 of the pass
  int weight2 = 0;  // copies 2 and 3
};

// The passes for n copies: weights 255 / n each, the last copy taking the remainder so the
// sum is exactly 255; groups of up to four, arranged so that a last copy of different
// weight always sits alone in a weight slot.
std::vector<RadialPass> RadialPasses(int n);

// The most copies a RadialBlur draws in a frame (each costs a full-target texture sample);
// a script asking for more gets this many.
constexpr int32_t kMaxRadialBlurSamples = 256;

class RadialBlur : public Effect {
 public:
  // p0: source texture name; p1: accumulate (non-zero: every pass adds to the target);
  // p2: number of copies; p3: zoom of the last copy; p4, p5: centre as fractions of the
  // source; p6: spin of the last copy in degrees.
  explicit RadialBlur(const ParamList& params);
  void Render(int32_t localTime) override;

  std::string sourceName;
  int32_t accumulate = 0;
  int32_t samples = 0;
  animation::Controller1D zoom{0.0f};
  animation::Controller1D centreX{0.0f};
  animation::Controller1D centreY{0.0f};
  animation::Controller1D spin{0.0f};
  int32_t sourceTarget = -1;  // the number of a "<Target %d>" source, else -1
};
