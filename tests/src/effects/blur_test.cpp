#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "effect_fixture.h"
#include "effects/blur.h"
#include "resources/target.h"

using namespace fxtest;
using restest::ColorNear;

namespace {

class BlurTest : public EffectTest {};

// A 16 x 16 black picture with one white texel at (8, 8).
TextureFile Dot() {
  TextureFile dot{"dot.dds", 16, 16, std::vector<uint32_t>(256, 0xFF000000)};
  dot.argb[8 * 16 + 8] = 0xFFFFFFFF;
  return dot;
}

// The nine taps by distance 0..4 (the sum 39 + 2 x (34 + 30 + 25 + 20) is 257).
int Tap(int distance) {
  static const int taps[5] = {39, 34, 30, 25, 20};
  distance = std::abs(distance);
  return distance < 5 ? taps[distance] : 0;
}

uint32_t Grey(double v) {
  v = std::max(v, 0.0);
  const uint32_t g = uint32_t(std::lround(std::min(v, 255.0)));
  return 0xFF000000u | g << 16 | g << 8 | g;
}

TEST_F(BlurTest, RadiusZeroCopiesAndAPositiveRadiusSpreadsADotIntoTheNineTaps) {
  // Targets 1 (intermediate) and 2 (result): 16 x 16, a quarter of the 64 x 64 screen.
  TextureFile picture = Dot();
  picture.argb[2 * 16 + 3] = 0xFF3366CC;
  Load({0, 7, 7}, 0, {picture});
  const std::string line = Line(0, 0.0f, 1000, 1.0f);  // radius 0 at time 0, 1 from 1000
  auto blur = Make("Blur", 2, {Text("dot.dds"), Int(1), Text(line)});

  BeginFrame();
  blur->Render(0);
  EndFrame();
  const Picture copy = Read(2);
  // Unblurred: each pixel its texel, give or take the device's 1/128-pixel centre nudge,
  // which blends in about 2% of the next texel at a sharp edge.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_TRUE(ColorNear(copy(x, y), picture.argb[size_t(y) * 16 + size_t(x)], 4)) << x << "," << y;

  // Radius 1: steps of one texel. The horizontal pass leaves the profile on the dot's row
  // of the intermediate target, the vertical pass spreads each column of it again.
  blur = Make("Blur", 2, {Text("dot.dds"), Int(1), Text(line)});
  BeginFrame();
  blur->Render(1000);
  EndFrame();
  const Picture middle = Read(1), result = Read(2);
  // Expected: each pass sums the taps over the neighbours (addressing wraps round) and
  // stores the sum in 8 bits, saturated.
  auto channel = [](uint32_t c, int shift) { return double((c >> shift) & 0xFF); };
  auto pass = [&](auto source, int x, int y, int dx, int dy) {
    uint32_t out = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
      double sum = 0;
      for (int k = -4; k <= 4; ++k) sum += Tap(k) * channel(source((x + k * dx) & 15, (y + k * dy) & 15), shift);
      out |= uint32_t(std::lround(std::min(sum / 255, 255.0))) << shift;
    }
    return out;
  };
  auto texel = [&](int x, int y) { return picture.argb[size_t(y) * 16 + size_t(x)]; };
  auto horizontal = [&](int x, int y) { return pass(texel, x, y, 1, 0); };
  for (int x = 0; x < 16; ++x) {
    EXPECT_TRUE(ColorNear(middle(x, 8), Grey(Tap(x - 8)), 1)) << x;  // the dot's row: the profile itself
    EXPECT_TRUE(ColorNear(middle(x, 7), Grey(0), 1)) << x;
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_TRUE(ColorNear(middle(x, y), horizontal(x, y), 2)) << x << "," << y;
      EXPECT_TRUE(ColorNear(result(x, y), pass(horizontal, x, y, 0, 1), 2)) << x << "," << y;
    }
  // Around the dot: 39 x 39 / 255 in the middle, 20 x 20 / 255 in the corners of the 9 x 9 square.
  EXPECT_TRUE(ColorNear(result(8, 8), Grey(39 * 39 / 255.0), 1));
  EXPECT_TRUE(ColorNear(result(12, 4), Grey(20 * 20 / 255.0), 1));
  EXPECT_TRUE(ColorNear(result(13, 8), Grey(0), 0));
}

TEST_F(BlurTest, NothingWithoutASourceOrAnIntermediateTarget) {
  Load({0, 7, 7}, 0, {Dot()});
  for (auto params : {std::vector<ScriptValue>{Text("none.dds"), Int(1), Text(Constant(1))},
                      std::vector<ScriptValue>{Text("dot.dds"), Int(0), Text(Constant(1))},
                      std::vector<ScriptValue>{Text("dot.dds"), Int(4), Text(Constant(1))},
                      std::vector<ScriptValue>{Text("<Target 3>"), Int(1), Text(Constant(1))}}) {
    auto blur = Make("Blur", 2, params);
    BeginFrame();
    Paint(2, 0xFF336699, {0, 0, 16, 16});
    blur->Render(0);
    EndFrame();
    EXPECT_TRUE(ColorNear(Read(2)(8, 8), 0xFF336699, 0)) << params[0].text << " " << params[1].asInt;
  }
}

TEST(RadialBlurPasses, WeightsAddUpTo255AndALastOddWeightEndsAPassAlone) {
  struct Group {
    int count, weight1, weight2;
  };
  struct Case {
    int n;
    std::vector<Group> groups;
  } cases[] = {
      {8, {{4, 31, 31}, {3, 31, 31}, {1, 38, 31}}},  // 7 x 31 + 38
      {6, {{4, 42, 42}, {1, 42, 42}, {1, 45, 42}}},  // 5 x 42 + 45
      {5, {{4, 51, 51}, {1, 51, 51}}},               // no remainder
      {1, {{1, 255, 255}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    const std::vector<RadialPass> passes = RadialPasses(c.n);
    ASSERT_EQ(passes.size(), c.groups.size()) << c.n;
    int first = 0;
    for (size_t i = 0; i < passes.size(); ++i) {
      EXPECT_EQ(passes[i].first, first) << c.n;
      EXPECT_EQ(passes[i].count, c.groups[i].count) << c.n << " pass " << i;
      EXPECT_EQ(passes[i].weight1, c.groups[i].weight1) << c.n << " pass " << i;
      EXPECT_EQ(passes[i].weight2, c.groups[i].weight2) << c.n << " pass " << i;
      first += passes[i].count;
    }
  }
  // Every copy's weight, summed over the slots it lands in, is 255 for any count.
  for (int n = 1; n <= 20; ++n) {
    int sum = 0;
    for (const RadialPass& p : RadialPasses(n))
      for (int slot = 0; slot < p.count; ++slot) sum += slot < 2 ? p.weight1 : p.weight2;
    EXPECT_EQ(sum, 255) << n;
  }
}

TEST_F(BlurTest, RadialBlurAtZoomOneAndSpinZeroLeavesThePicture) {
  // Smooth mid-level ramps, so that a weight sum other than 255 shows and filtering between
  // neighbours does not.
  std::vector<uint32_t> argb(256);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      argb[y * 16 + x] = 0xFF000000u | (40 + 10 * x) << 16 | (60 + 8 * y) << 8 | (100 + 5 * (x + y));
  Load({0, 7}, 0, {{"pattern.dds", 16, 16, argb}});
  for (int n : {8, 6, 5, 1}) {
    auto radial = Make("RadialBlur", 1, {Text("pattern.dds"), Int(0), Int(n), Text(Constant(1)), Text(Constant(0.5f)),
                                         Text(Constant(0.5f)), Text(Constant(0))});
    BeginFrame();
    Paint(1, 0xFFFFFFFF, {0, 0, 16, 16});  // replaced by the first pass
    radial->Render(0);
    EndFrame();
    const Picture p = Read(1);
    // (The last row and column are left out: filtering there wraps round to the first.)
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 15; ++x)
        ASSERT_TRUE(ColorNear(p(x, y), argb[size_t(y) * 16 + size_t(x)], 2)) << "N " << n << " at " << x << "," << y;
  }
}

TEST_F(BlurTest, SourcesThatAreRenderTargetsAreReadOnlyInsideTheirViewport) {
  // Letterboxed 64 x 64 screen: target 1's picture is the top 32 x 18 of a 32 x 32
  // texture, the back buffer shows 64 x 36 at y = 14; target 2 is the intermediate.
  Load({0, 6, 6}, 1);
  for (const std::string& name : {std::string("Blur"), std::string("RadialBlur")}) {
    auto blur = name == "Blur" ? Make("Blur", 0, {Text("<Target 1>"), Int(2), Text(Constant(0))})
                               : Make("RadialBlur", 0, {Text("<Target 1>"), Int(0), Int(6), Text(Constant(1)),
                                                        Text(Constant(0.5f)), Text(Constant(0.5f)), Text(Constant(0))});
    BeginFrame();
    Paint(1, 0xFF0000FF, {0, 0, 32, 32}, true);  // outside the viewport: never shown
    Paint(1, 0xFFFF0000, {0, 0, 32, 9});
    Paint(1, 0xFF00FF00, {0, 9, 32, 18});
    blur->Render(0);
    EndFrame();
    const Picture p = Read(0);
    for (int x : {2, 32, 61}) {
      for (int y : {15, 22, 30}) EXPECT_TRUE(ColorNear(p(x, y), 0xFFFF0000, 2)) << name << " " << x << "," << y;
      for (int y : {33, 40, 48}) EXPECT_TRUE(ColorNear(p(x, y), 0xFF00FF00, 2)) << name << " " << x << "," << y;
    }
  }
}

TEST_F(BlurTest, AccumulatingRadialBlurAddsToTheTarget) {
  Load({0, 7}, 0, {{"grey.dds", 4, 4, std::vector<uint32_t>(16, 0xFF606060)}});
  auto radial = Make("RadialBlur", 1, {Text("grey.dds"), Int(1), Int(3), Text(Constant(1.2f)), Text(Constant(0.5f)),
                                       Text(Constant(0.5f)), Text(Constant(30))});
  BeginFrame();
  Paint(1, 0xFF204080, {0, 0, 16, 16});
  radial->Render(0);
  EndFrame();
  // Three copies of a uniform grey, weights 85 each: 0x60 added to every channel.
  EXPECT_TRUE(ColorNear(Read(1)(8, 8), 0xFF80A0E0, 2));
}

}  // namespace
