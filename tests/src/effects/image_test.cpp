#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effect_fixture.h"
#include "render/random_generator.h"
#include "resources/target.h"

using namespace fxtest;
using restest::ColorNear;

namespace {

class ImageTest : public EffectTest {};

constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kGreen = 0xFF00FF00, kRed = 0xFFFF0000,
                   kBlue = 0xFF0000FF;

uint32_t Rgb(double r, double g, double b) {
  auto c = [](double v) { return uint32_t(std::lround(v)); };
  return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

TEST_F(ImageTest, OpaqueImageReplacesWithoutClearingAndBlendedImageMixes) {
  // 16 x 16: left half the colour key (magenta: transparent, fails the alpha test),
  // right half (32, 64, 128) opaque.
  TextureFile keyed{"keyed.dds", 16, 16, {}, 128, 0xFF00FF};
  for (int i = 0; i < 256; ++i) keyed.argb.push_back(i % 16 < 8 ? 0xFFFF00FF : 0xFF204080);
  // (200, 100, 50) with alpha 204.
  TextureFile glass{"glass.dds", 4, 4, std::vector<uint32_t>(16, 0xCCC86432)};
  Load({0, 7}, 0, {keyed, glass});

  // Opaque (type 0): the opacity curve is ignored and the target is not cleared first,
  // so last frame's green stays where the alpha test drops the texels.
  auto opaque = Make("Image", 1, {Text("keyed.dds"), Int(0), Text(Constant(0))});
  BeginFrame();
  Paint(1, kGreen, {0, 0, 16, 16});
  EndFrame();
  BeginFrame();
  opaque->Render(0);
  EndFrame();
  Picture p = Read(1);
  EXPECT_TRUE(ColorNear(p(3, 8), kGreen, 0));
  EXPECT_TRUE(ColorNear(p(12, 8), 0xFF204080, 1));

  // Blended (type 2, mix): alpha = texture alpha x trunc(opacity x 255) / 255; opacity 0 draws nothing.
  for (float opacity : {0.5f, 0.0f}) {
    auto blended = Make("Image", 1, {Text("glass.dds"), Int(2), Text(Constant(opacity))});
    BeginFrame();
    Paint(1, 0xFF6496C8, {0, 0, 16, 16});  // (100, 150, 200)
    blended->Render(0);
    EndFrame();
    const double a = 204.0 / 255 * std::trunc(opacity * 255) / 255;
    EXPECT_TRUE(ColorNear(Read(1)(8, 8), Rgb(200 * a + 100 * (1 - a), 100 * a + 150 * (1 - a), 50 * a + 200 * (1 - a)), 2))
        << opacity;
  }
}

TEST_F(ImageTest, ImageOfARenderTargetShowsOnlyItsViewport) {
  // Letterboxed 64 x 64 screen: target 1's picture is the top 32 x 18 of a 32 x 32 texture;
  // the back buffer shows 64 x 36 at y = 14.
  Load({0, 6}, 1);
  auto image = Make("Image", 0, {Text("<Target 1>"), Int(0), Text(Constant(1))});
  BeginFrame();
  Paint(1, kBlue, {0, 0, 32, 32}, true);  // outside the viewport: never shown
  Paint(1, kRed, {0, 0, 32, 9});
  Paint(1, kGreen, {0, 9, 32, 18});
  image->Render(0);
  EndFrame();
  const Picture p = Read(0);
  // Rows 14-31 show the red half, 32-49 the green half (probes clear of the seams, where
  // filtering mixes neighbours or wraps round).
  for (int x : {2, 32, 61}) {
    for (int y : {15, 22, 30}) EXPECT_TRUE(ColorNear(p(x, y), kRed, 1)) << x << "," << y;
    for (int y : {33, 40, 48}) EXPECT_TRUE(ColorNear(p(x, y), kGreen, 1)) << x << "," << y;
  }
  // An opaque copy of the back buffer does not clear it, so the bands keep last frame's black.
  EXPECT_TRUE(ColorNear(p(10, 5), kBlack, 0));

  // A target that does not exist is not read: nothing is drawn.
  auto missing = Make("Image", 0, {Text("<Target 7>"), Int(0), Text(Constant(1))});
  BeginFrame();
  Paint(0, kWhite, {0, 14, 64, 50});
  missing->Render(0);
  EndFrame();
  EXPECT_TRUE(ColorNear(Read(0)(32, 32), kWhite, 0));
}

TEST_F(ImageTest, FrameOutlinesTheViewportWithOnePixel) {
  Load({0}, 1);  // back-buffer viewport: 64 x 36 at y = 14
  auto frame = Make("Frame", 0, {Int(int32_t(kWhite))});
  BeginFrame();
  frame->Render(0);
  EndFrame();
  const Picture p = Read(0);
  for (int x : {0, 1, 31, 62, 63}) {
    EXPECT_TRUE(ColorNear(p(x, 14), kWhite, 0)) << x;
    EXPECT_TRUE(ColorNear(p(x, 49), kWhite, 0)) << x;
    EXPECT_TRUE(ColorNear(p(x, 13), kBlack, 0)) << x;
    EXPECT_TRUE(ColorNear(p(x, 50), kBlack, 0)) << x;
  }
  for (int y : {15, 30, 48}) {
    EXPECT_TRUE(ColorNear(p(0, y), kWhite, 0)) << y;
    EXPECT_TRUE(ColorNear(p(63, y), kWhite, 0)) << y;
    for (int x : {1, 32, 62}) EXPECT_TRUE(ColorNear(p(x, y), kBlack, 0)) << x << "," << y;
  }
}

TEST_F(ImageTest, NoiseMovesEveryFrameAndRepeatsWithTheSameGeneratorState) {
  // A 4:3 back buffer, 8 x 8 texels each of its own colour, point sampled, tiled twice down.
  restest::SetUpDisplay(64, 48);
  TextureFile tile{"grain.dds", 8, 8, {}};
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) tile.argb.push_back(0xFF000000u | (20 + 30 * x) << 16 | (20 + 30 * y) << 8 | 99);
  Load({0}, 0, {tile});
  auto noise = Make("Noise", 0, {Text("grain.dds"), Int(0), Text(Constant(1)), Int(2)});

  auto draw = [&] {
    BeginFrame();
    gDevice->SetTextureStageState(0, gfx::D3DTSS_MINFILTER, gfx::D3DTEXF_POINT);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_MAGFILTER, gfx::D3DTEXF_POINT);
    noise->Render(0);
    EndFrame();
    return Read(0);
  };
  // Pixel (x, y) shows the texel at (ou + (x + 0.5) / 64 x 2 x 64 / 48, ov + (y + 0.5) / 48 x 2),
  // wrapped: 2.67 repeats across, 2 down.
  auto check = [&](const Picture& p, float ou, float ov) {
    int checked = 0;
    for (int y = 0; y < 48; y += 3)
      for (int x = 0; x < 64; x += 3) {
        const double u = (ou + (x + 0.5) / 64 * (2.0 * 64 / 48)) * 8, v = (ov + (y + 0.5) / 48 * 2.0) * 8;
        if (std::abs(u - std::round(u)) < 0.05 || std::abs(v - std::round(v)) < 0.05) continue;  // on a texel edge
        const uint32_t tx = uint32_t(std::floor(u)) % 8, ty = uint32_t(std::floor(v)) % 8;
        EXPECT_TRUE(ColorNear(p(x, y), tile.argb[ty * 8 + tx], 0)) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 200);
  };

  RandomGenerator::Instance().Seed(12345);
  RandomGenerator reference(12345);
  const Picture first = draw();
  const float ou1 = reference.Uniform(), ov1 = reference.Uniform();
  check(first, ou1, ov1);
  const Picture second = draw();
  const float ou2 = reference.Uniform(), ov2 = reference.Uniform();
  check(second, ou2, ov2);
  EXPECT_NE(first.pixels, second.pixels);
  EXPECT_TRUE(ou1 != ou2 && ov1 != ov2);
  // Two draws a frame, nothing else taken from the shared generator.
  EXPECT_EQ(RandomGenerator::Instance().Next(), reference.Next());

  RandomGenerator::Instance().Seed(12345);
  EXPECT_EQ(draw().pixels, first.pixels);
}

}  // namespace
