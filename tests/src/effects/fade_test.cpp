#include <gtest/gtest.h>

#include <cmath>

#include "effect_fixture.h"
#include "resources/target.h"

using namespace fxtest;
using restest::ColorNear;

namespace {

class FadeTest : public EffectTest {};

uint32_t Rgb(double r, double g, double b) {
  auto c = [](double v) { return uint32_t(std::lround(v)); };
  return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

TEST_F(FadeTest, VisibilityScalesThePictureTowardsTheColour) {
  Load({0, 7});  // target 1: 16 x 16
  struct Case {
    int32_t colour;
    std::string visibility;
    int32_t time;
    int alpha;  // of the covering colour: 255 - trunc(v * 255)
  } cases[] = {
      {0x000000, Constant(0.5f), 0, 128},             // halves the picture
      {0xFF0000, Constant(1.7f), 0, 0},               // above 1: untouched
      {0x0000FF, Constant(-0.3f), 0, 255},            // below 0: covered
      {0x00FF00, Line(0, 0.0f, 1000, 1.0f), 250, 192}  // the curve at the effect's local time
  };
  for (const Case& c : cases) {
    auto fade = Make("Fade", 1, {Int(c.colour), Text(c.visibility)});
    BeginFrame();
    // An earlier channel drew white on the left and (200, 100, 50) on the right.
    Paint(1, 0xFFFFFFFF, {0, 0, 8, 16});
    Paint(1, 0xFFC86432, {8, 0, 16, 16});
    fade->Render(c.time);
    EndFrame();
    const Picture p = Read(1);
    const double a = c.alpha / 255.0;
    const double cr = (c.colour >> 16) & 0xFF, cg = (c.colour >> 8) & 0xFF, cb = c.colour & 0xFF;
    const uint32_t left = Rgb(cr * a + 255 * (1 - a), cg * a + 255 * (1 - a), cb * a + 255 * (1 - a));
    const uint32_t right = Rgb(cr * a + 200 * (1 - a), cg * a + 100 * (1 - a), cb * a + 50 * (1 - a));
    for (int y : {0, 15})
      for (int x : {0, 7}) EXPECT_TRUE(ColorNear(p(x, y), left, 1)) << c.visibility << " at " << x << "," << y;
    for (int y : {0, 15})
      for (int x : {8, 15}) EXPECT_TRUE(ColorNear(p(x, y), right, 1)) << c.visibility << " at " << x << "," << y;
  }
  // Visibility 0.5 over white gives 127: half brightness.
  EXPECT_EQ(Rgb(255 * 127.0 / 255, 0, 0), 0xFF7F0000u);
}

TEST_F(FadeTest, CrossFadeStretchesAHalfScreenViewportOverTheBackBuffer) {
  // Letterboxed 64 x 64 screen: the back buffer shows 64 x 36 at y = 14, target 1 is a
  // 32 x 32 texture whose picture is its top 32 x 18.
  Load({0, 6}, 1);
  const TargetEntry* half = Target::Instance()->GetEntry(1);
  ASSERT_EQ(half->viewport.Height, 18u);
  ASSERT_EQ(half->height, 32u);
  auto cross = Make("CrossFade", 0, {Int(1), Int(2), Text(Constant(0.5f))});

  BeginFrame();
  Paint(1, 0xFF0000FF, {0, 0, 32, 32}, true);  // beyond the viewport: blue, never shown
  Paint(1, 0xFFFF0000, {0, 0, 16, 18});
  Paint(1, 0xFF00FF00, {16, 0, 32, 18});
  Paint(0, 0xFFFFFFFF, {0, 14, 64, 50});
  cross->Render(0);
  EndFrame();

  // Mix in proportion trunc(0.5 x 255) / 255 over white.
  const double a = 127.0 / 255;
  const uint32_t redOverWhite = Rgb(255, 255 * (1 - a), 255 * (1 - a));
  const uint32_t greenOverWhite = Rgb(255 * (1 - a), 255, 255 * (1 - a));
  const Picture p = Read(0);
  // The source's 18 rows cover the 36 rows of the viewport; its left half the left half.
  // (Probes keep clear of the edges, where filtering wraps round to the opposite side.)
  for (int y : {15, 24, 32, 40, 48}) {
    for (int x : {2, 20, 29}) EXPECT_TRUE(ColorNear(p(x, y), redOverWhite, 2)) << x << "," << y;
    for (int x : {34, 44, 61}) EXPECT_TRUE(ColorNear(p(x, y), greenOverWhite, 2)) << x << "," << y;
  }
  // The letterbox bands stay black.
  EXPECT_TRUE(ColorNear(p(10, 13), 0xFF000000, 0));
  EXPECT_TRUE(ColorNear(p(10, 50), 0xFF000000, 0));
}

TEST_F(FadeTest, CrossFadeFromAMissingTargetDrawsNothing) {
  Load({0, 7});
  auto cross = Make("CrossFade", 1, {Int(3), Int(2), Text(Constant(1.0f))});
  BeginFrame();
  Paint(1, 0xFF336699, {0, 0, 16, 16});
  cross->Render(0);
  EndFrame();
  EXPECT_TRUE(ColorNear(Read(1)(8, 8), 0xFF336699, 0));
}

}  // namespace
