#pragma once
// Simple 2D effects over their target's viewport: Image shows a texture or another render
// target's picture, Frame outlines the viewport, Noise shows a tiled texture at a new
// random offset every frame.
#include <cstdint>
#include <string>

#include "animation/controller.h"
#include "platform/gfx/types.h"
#include "timeline/effect.h"

class Image : public Effect {
 public:
  // p0: texture name or "<Target %i>" entry; p1: 0 opaque copy, 1-6 painter blend mode;
  // p2: opacity curve (blended only).
  explicit Image(const ParamList& params);
  void Render(int32_t localTime) override;

  std::string sourceName;
  int32_t blendType = 0;
  animation::Controller1D opacity{0.0f};
};

class Frame : public Effect {
 public:
  // p0: outline colour 0xAARRGGBB.
  explicit Frame(const ParamList& params);
  void Render(int32_t localTime) override;

  gfx::Color colour = 0;
};

class Noise : public Effect {
 public:
  // p0: texture name; p1, p2: as for Image; p3: repeats of the texture down the viewport.
  explicit Noise(const ParamList& params);
  void Render(int32_t localTime) override;

  std::string sourceName;
  int32_t blendType = 0;
  animation::Controller1D opacity{0.0f};
  int32_t tiling = 0;
};
