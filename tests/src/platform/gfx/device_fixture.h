#pragma once
// One headless graphics device per test program, reset to its initial state for each test,
// with helpers to draw simple geometry and probe pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gfx/device.h"
#include "support/color_near.h"

namespace gfxtest {

constexpr uint32_t kSize = 64;  // back buffer width and height

// Vertex layouts used by the tests.
struct TLVertex {  // XYZRHW | DIFFUSE | TEX1
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
constexpr uint32_t kTLFvf = gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE | gfx::D3DFVF_TEX1;

struct LVertex {  // XYZ | DIFFUSE
  float x, y, z;
  uint32_t diffuse;
};
constexpr uint32_t kLFvf = gfx::D3DFVF_XYZ | gfx::D3DFVF_DIFFUSE;

gfx::Direct3D* SharedDirect3D();
gfx::Device* SharedDevice();
gfx::PresentParameters DefaultParams();

// Puts the shared device back into its freshly created state.
void ResetDevice();

// A pre-transformed rectangle covering pixels [x0, x1) x [y0, y1) (pixel edges at -0.5),
// with the full texture mapped onto it, drawn as a strip through DrawPrimitiveUP.
gfx::Result DrawRect(float x0, float y0, float x1, float y1, uint32_t diffuse, float z = 0.5f);
// The same rectangle over the whole current viewport target size.
gfx::Result DrawFull(uint32_t diffuse, float z = 0.5f);

// Reads a render-target surface (or the current render target when null) as A8R8G8B8.
std::vector<uint32_t> ReadTarget(gfx::Surface* surface = nullptr);
uint32_t Probe(int x, int y);

// A texture of the given format filled with one A8R8G8B8 colour (converted to the format).
gfx::Ref<gfx::Texture> SolidTexture(uint32_t argb, uint32_t size = 1, gfx::Format format = gfx::D3DFMT_A8R8G8B8,
                                    gfx::Pool pool = gfx::D3DPOOL_MANAGED);

// Per-channel comparison with a tolerance; alpha is compared only when withAlpha is set.
using testsupport::ColorNear;

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  gfx::Device* dev = nullptr;
};

}  // namespace gfxtest
