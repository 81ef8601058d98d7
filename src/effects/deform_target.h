#pragma once
// Full-screen distortion: the picture of one render target redrawn into the effect's own
// target through a grid whose texture coordinates stay regular while its vertices are
// displaced by travelling waves, circular ripples, a twirl or a bulge.
#include <cstdint>
#include <vector>

#include "animation/controller.h"
#include "platform/gfx/values.h"
#include "resources/state_set.h"
#include "timeline/effect.h"

class DeformTargetStates : public StateSetBase {
 public:
  enum Block : size_t { kDraw = 0, kRestore = 1 };

  static DeformTargetStates& Instance();
  void Record() override;
};

class DeformTarget : public Effect {
 public:
  enum Mode : int32_t { kWave = 0, kRipple = 1, kTwirl = 2, kBulge = 3 };

  // One grid vertex: pre-transformed position and one texture coordinate set.
  struct Vertex {
    float x, y, z, rhw;
    float u, v;
  };
  static constexpr uint32_t kFvf = gfx::D3DFVF_XYZRHW | gfx::D3DFVF_TEX1;

  // Where the grid lies: the destination viewport and the usable texture area of the source.
  struct Frame {
    float x = 0, y = 0, width = 0, height = 0;
    float uExtent = 1, vExtent = 1;
  };

  explicit DeformTarget(const ParamList& params);

  void Render(int32_t localTime) override;

  // The deformed grid at local time t, row by row from the top, and its triangle list.
  // False (and nothing built) when the grid would be degenerate or need more than 16-bit indices.
  bool BuildGrid(int32_t t, const Frame& frame, std::vector<Vertex>& vertices, std::vector<uint16_t>& indices);

  int32_t source = 0;
  int32_t mode = 0;
  int32_t columns = 0;
  float strength = 0;
  animation::Controller1D amount{0.0f};
  int32_t period = 0;
  float wavelength = 0;
  float phaseX = 0;
  float phaseY = 0;
};
