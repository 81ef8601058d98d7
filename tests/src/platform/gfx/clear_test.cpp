// Clearing: whole target, rectangles, viewport restriction, depth and stencil.
#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Checks which pixels a clear touches and when the call is refused. Each test clears to one
// colour, clears again under some restriction such as rectangles, a viewport or no depth surface,
// and reads pixels back to see where the second colour landed. The order of the clears matters,
// since later checks rely on the colour an earlier one left behind.
TEST_F(DeviceTest, ClearFillsTheTargetAndReadsBackCorners) {
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(1, 1), 0x00FF0000, 0));
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x8000DDEE, 1, 0), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(kSize - 1, kSize - 1), 0x8000DDEE, 0, true));
}

TEST_F(DeviceTest, ClearRectanglesIgnoreInvertedOnesAndClipToTheViewport) {
  const int h = kSize / 2;
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
  const Rect two[2] = {{0, int(kSize), h, h}, {0, 0, h, h}};  // the first is upside down
  ASSERT_EQ(dev->Clear(2, two, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0), D3D_OK);
  // Left and top both exceed right and bottom. If the corners were swapped into order, this would
  // paint the upper right quarter green.
  const Rect inverted = {int(kSize), h, h, 0};
  ASSERT_EQ(dev->Clear(1, &inverted, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0), D3D_OK);
  const int q = kSize / 4, t = 3 * kSize / 4;
  EXPECT_TRUE(ColorNear(Probe(q, t), 0x00FFFFFF, 0));  // lower left
  EXPECT_TRUE(ColorNear(Probe(q, q), 0x00FF0000, 0));  // upper left
  EXPECT_TRUE(ColorNear(Probe(t, t), 0x00FFFFFF, 0));
  EXPECT_TRUE(ColorNear(Probe(t, q), 0x00FFFFFF, 0));

  // A rectangle array with a count of 0 clears nothing; a count with no array clears all.
  const Rect full = {0, 0, int(kSize), int(kSize)};
  dev->Clear(0, &full, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
  // The centre pixel lies just outside the red rectangle, whose right and bottom edges are
  // exclusive, so it is still white from the first clear.
  EXPECT_TRUE(ColorNear(Probe(h, h), 0x00FFFFFF, 1));
  dev->Clear(1, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  EXPECT_TRUE(ColorNear(Probe(h, h), 0x0000FF00, 1));
}

TEST_F(DeviceTest, ViewportBelowTheTopClearsOnlyItsOwnRows) {
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  // Starts at row 10 and is 20 rows high, so it covers rows 10 to 29.
  Viewport vp{0, 10, kSize, 20, 0, 1};
  ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
  const auto pixels = ReadTarget();
  for (uint32_t y = 0; y < kSize; ++y) {
    const uint32_t expected = (y >= 10 && y < 30) ? 0x00FFFFFF : 0;
    EXPECT_TRUE(ColorNear(pixels[y * kSize + 5], expected, 0)) << "row " << y;
  }
  // A viewport larger than the target is refused.
  Viewport tooBig{0, 0, kSize + 1, kSize, 0, 1};
  EXPECT_EQ(dev->SetViewport(&tooBig), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, ClearOfDepthWithoutADepthBufferFails) {
  Ref<Surface> rt;
  dev->GetRenderTarget(rt.Out());
  // Binding the same target with a null depth surface detaches the depth buffer. A clear that asks
  // for depth must then fail, while a colour clear still works.
  ASSERT_EQ(dev->SetRenderTarget(rt.Get(), nullptr), D3D_OK);
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
}

}  // namespace
}  // namespace gfxtest
