/*
 * Draws rectangles, images and weighted sample quads with the painter on a small surface, reads
 * pixels back and compares them with colours worked out from the blend formulas. The fixture
 * clears to blue and leaves a scene open; a test that needs other device caps ends that scene,
 * sets up a new display and begins another, so that TearDown has one to end. The painter's stage
 * count outlives a display, so those tests set it to 0 to make the next DrawSamples probe again.
 * Several tests also read render states to see that drawing put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/os/log.h"
#include "resource_fixture.h"
#include "resources/painter.h"
#include "resources/state_set.h"

using namespace gfx;
using namespace restest;

namespace {

constexpr Color kBlue = 0xFF0000FF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

uint32_t State(RenderState state) {
  uint32_t value = 0;
  gDevice->GetRenderState(state, &value);
  return value;
}

// A texture of w x 1 texels with the given A8R8G8B8 colours.
Ref<gfx::Texture> RowTexture(const std::vector<uint32_t>& argb) {
  Ref<gfx::Texture> texture;
  EXPECT_TRUE(Succeeded(gDevice->CreateTexture(uint32_t(argb.size()), 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                texture.Out())));
  LockedRect locked;
  texture->LockRect(0, &locked, nullptr, 0);
  std::copy(argb.begin(), argb.end(), static_cast<uint32_t*>(locked.pBits));
  texture->UnlockRect(0);
  return texture;
}

uint32_t Rgb(double r, double g, double b) {
  // The clamp does what an 8-bit target does to sums: 260 becomes 255 and -60 becomes 0.
  auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 255.0))); };
  return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

class PainterTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    defaults.Apply(0);
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 1, 0);
    gDevice->BeginScene();
  }
  void TearDown() override {
    gDevice->EndScene();
    ResourceTest::TearDown();
  }
  DefaultStates defaults;
};

TEST_F(PainterTest, FillRectAndOutline) {
  // Right and bottom edges are outside: the fill covers pixels 8 to 23, and the outline is a ring
  // one pixel wide along 32 and 47.
  FillRect(kRed, {8, 8, 24, 24});
  DrawOutline(kGreen, {32, 32, 48, 48});
  const auto pixels = ReadSurface();
  auto at = [&](int x, int y) { return pixels[size_t(y) * 64 + size_t(x)]; };
  EXPECT_TRUE(ColorNear(at(8, 8), kRed, 0));
  EXPECT_TRUE(ColorNear(at(23, 23), kRed, 0));
  EXPECT_TRUE(ColorNear(at(24, 23), kBlue, 0));
  EXPECT_TRUE(ColorNear(at(23, 24), kBlue, 0));
  EXPECT_TRUE(ColorNear(at(7, 8), kBlue, 0));
  for (auto [x, y] : {std::pair{32, 32}, {47, 32}, {32, 47}, {47, 47}, {40, 32}, {32, 40}, {47, 40}, {40, 47}})
    EXPECT_TRUE(ColorNear(at(x, y), kGreen, 0)) << x << "," << y;
  for (auto [x, y] : {std::pair{33, 33}, {46, 46}, {40, 40}, {48, 40}, {40, 48}, {31, 40}, {40, 31}})
    EXPECT_TRUE(ColorNear(at(x, y), kBlue, 0)) << x << "," << y;
  // The 3D states are back after every 2D draw.
  EXPECT_EQ(State(D3DRS_ZENABLE), uint32_t(D3DZB_TRUE));
  EXPECT_EQ(State(D3DRS_ZWRITEENABLE), 1u);
  EXPECT_EQ(State(D3DRS_LIGHTING), 1u);
  EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), 0u);
}

TEST_F(PainterTest, EveryBlendMode) {
  // Source (200, 100, 50) with alpha 204 (0.8) over the target (100, 150, 200).
  const double s[3] = {200, 100, 50}, d[3] = {100, 150, 200};
  const auto texture = RowTexture({0xCCC86432});
  const float full[4] = {0, 0, 1, 1};
  for (int alpha : {255, 128}) {
    // The texel's alpha times the argument: 0.8 for 255 and about 0.4 for 128.
    const double a = 204.0 / 255 * alpha / 255;
    for (int type = 1; type <= 6; ++type) {
      double e[3];
      for (int c = 0; c < 3; ++c) {
        // Expected result by type. For the first channel at a = 0.8: 1 gives 260, shown as 255; 2
        // gives 180; 3 gives -60, shown as 0; 4 gives 60; 5, which does not scale the source by
        // alpha, gives 220; 6 gives 160.
        switch (type) {
          case 1: e[c] = s[c] * a + d[c]; break;
          case 2: e[c] = s[c] * a + d[c] * (1 - a); break;
          case 3: e[c] = d[c] - s[c] * a; break;
          case 4: e[c] = s[c] * a - d[c]; break;
          case 5: e[c] = s[c] + d[c] * (1 - a); break;
          case 6: e[c] = s[c] * a; break;
        }
      }
      // Types sit 10 pixels apart, the full-alpha row at the top and the half-alpha row at y = 32,
      // so no case lands on an earlier one.
      const int x = (type - 1) * 10;
      FillRect(0xFF6496C8, {x, alpha == 255 ? 0 : 32, x + 8, alpha == 255 ? 8 : 40});
      DrawImage(type, {x, alpha == 255 ? 0 : 32, x + 8, alpha == 255 ? 8 : 40}, full, texture.Get(), 0, alpha);
      EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, x + 4, alpha == 255 ? 4 : 36), Rgb(e[0], e[1], e[2]), 2))
          << "type " << type << " alpha " << alpha;
    }
  }
  EXPECT_EQ(State(D3DRS_BLENDOP), uint32_t(D3DBLENDOP_ADD));
  EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), 0u);

  // Colour-based factors, and types outside 1..6 change nothing.
  SetBlendMode(false, 2);
  // With false, type 2 takes its factors from the source colour instead of its alpha. The calls
  // for 7 and 0 then have to leave these values standing.
  EXPECT_EQ(State(D3DRS_SRCBLEND), uint32_t(D3DBLEND_SRCCOLOR));
  EXPECT_EQ(State(D3DRS_DESTBLEND), uint32_t(D3DBLEND_INVSRCCOLOR));
  SetBlendMode(true, 7);
  SetBlendMode(true, 0);
  EXPECT_EQ(State(D3DRS_SRCBLEND), uint32_t(D3DBLEND_SRCCOLOR));
  EXPECT_EQ(State(D3DRS_DESTBLEND), uint32_t(D3DBLEND_INVSRCCOLOR));
  EXPECT_EQ(State(D3DRS_BLENDOP), uint32_t(D3DBLENDOP_ADD));
}

TEST_F(PainterTest, ImageAlphaRules) {
  const auto texture = RowTexture({0xCCC86432});
  const float full[4] = {0, 0, 1, 1};
  // Blended with alpha 0: nothing. Copied (type 0): opaque whatever the alpha argument.
  DrawImage(2, {0, 0, 8, 8}, full, texture.Get(), 0, 0);
  DrawImage(0, {8, 0, 16, 8}, full, texture.Get(), 0, 0);
  // The alpha test keeps texels whose alpha reaches the reference.
  DrawImage(0, {16, 0, 24, 8}, full, texture.Get(), 205, 255);
  // The texel's alpha is 204: a reference of 205 rejects it and leaves blue, 204 lets it through.
  DrawImage(0, {24, 0, 32, 8}, full, texture.Get(), 204, 255);
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 4, 4), kBlue, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 12, 4), 0xFFC86432, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 20, 4), kBlue, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 28, 4), 0xFFC86432, 0));
  EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), 0u);

  // A sub-rectangle of the texture: the right texel of a two-texel row.
  const auto two = RowTexture({0xFF000000, 0xFF00FF00});
  const float right[4] = {0.5f, 0, 1, 1};
  // Point sampling takes one texel whole; linear filtering could mix in the black one, and the
  // check allows no difference.
  gDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  gDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  DrawImage(0, {32, 0, 40, 8}, right, two.Get(), 0, 255);
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 36, 4), kGreen, 0));
}

// Sample i picks texel i of a row of `texels`: weight1 x (c0 + c1) + weight2 x (c2 + ...).
SampleQuad FourSamples(gfx::Texture* texture, int count, int texels = 4) {
  SampleQuad quad;
  quad.rect = {0, 0, 16, 16};
  quad.texture = texture;
  quad.count = count;
  quad.weight1 = 128;
  quad.weight2 = 64;
  for (int i = 0; i < count; ++i) {
    SampleQuad::Coords c;
    for (auto& corner : c.uv) {
      // The corners get the same point, so the quad has one flat colour. Sample 2 of 4 texels is
      // at u = 2.5 / 4 = 0.625, the centre of texel 2.
      corner[0] = (float(i) + 0.5f) / float(texels);
      corner[1] = 0.5f;
    }
    quad.coords.push_back(c);
  }
  return quad;
}

TEST_F(PainterTest, DrawSamplesGivesTheSamePictureOnEveryStageCount) {
  const double c[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {100, 100, 100}};
  const double w1 = 128.0 / 255, w2 = 64.0 / 255;
  // The weight goes by a sample's place in the whole list, not in its pass. All four add up to
  // (125, 125, 75), the last two to (25, 25, 75), the last alone to (25, 25, 25).
  auto sum = [&](int from, int to) {
    double e[3] = {};
    for (int i = from; i < to; ++i)
      for (int k = 0; k < 3; ++k) e[k] += c[i][k] * (i < 2 ? w1 : w2);
    return Rgb(e[0], e[1], e[2]);
  };
  struct Case {
    uint32_t textures;
    int stages;
    int lastPassFrom;  // the first sample of the last pass of four samples
  };
  // One pass on 4 stages; two pairs on 3 and on 2 stages; four passes on 1 stage.
  const Case cases[] = {{8, 4, 0}, {3, 3, 2}, {2, 2, 2}, {1, 1, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stages);
    // The scene opened by the fixture or the previous case belongs to the display about to be
    // replaced.
    gDevice->EndScene();
    SetUpDisplay(64, 64, [&](Caps& caps) { caps.MaxSimultaneousTextures = k.textures; });
    // A count other than 0 would be kept from the previous case and the new caps never probed.
    PainterStates::Instance().stages = 0;
    defaults.Apply(0);
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    gDevice->BeginScene();
    const auto texture = RowTexture({0xFFC80000, 0xFF00C800, 0xFF0000C8, 0xFF646464});
    // Stage 0 filters as the caller set it; linear sampling at texel centres is exact.
    gDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    gDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    os::LogCapture log;
    // Passes added up by the caller's blending.
    gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    DrawSamples(FourSamples(texture.Get(), 4));
    EXPECT_EQ(log.Text(), "Corvalith: Multitexture blending performed using " + std::to_string(k.stages) +
                              " stages\r\n");
    EXPECT_EQ(PainterStates::Instance().stages, k.stages);
    EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 8, 8), sum(0, 4), 3));
    // The draw switches blending off when it is done, which is why the next one replaces and why
    // blending is set again further down.
    EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), 0u);
    // Without blending each pass replaces the last: what stays shows the last pass.
    DrawSamples(FourSamples(texture.Get(), 4));
    EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 8, 8), sum(k.lastPassFrom, 4), 3));
    // One sample: a single pass with weight1. Three: weight2 from the third on.
    DrawSamples(FourSamples(texture.Get(), 1));
    EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 8, 8), sum(0, 1), 2));
    gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // The one-sample picture (100, 0, 0) is still there and would be added to the sum.
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    DrawSamples(FourSamples(texture.Get(), 3));
    EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 8, 8), sum(0, 3), 3));
    // 59 characters is one message, though four draws were made.
    EXPECT_EQ(log.Text().size(), 59u);  // probed once
    // The sample stages are left disabled and empty.
    for (uint32_t stage = 1; stage <= 3; ++stage) {
      uint32_t op = 0;
      gDevice->GetTextureStageState(stage, D3DTSS_COLOROP, &op);
      EXPECT_EQ(op, uint32_t(D3DTOP_DISABLE));
      Ref<BaseTexture> bound;
      gDevice->GetTexture(stage, bound.Out());
      EXPECT_FALSE(bound);
    }
  }
}

TEST_F(PainterTest, ProbeWithoutMultiplyAdd) {
  gDevice->EndScene();
  // The texture limit is left alone here: the probe settles on one stage because of the missing
  // operation.
  SetUpDisplay(64, 64, [](Caps& caps) { caps.TextureOpCaps &= ~D3DTEXOPCAPS_MULTIPLYADD; });
  PainterStates::Instance().stages = 0;
  gDevice->BeginScene();
  const auto texture = RowTexture({0xFFC80000, 0xFF00C800, 0xFF0000C8, 0xFF646464});
  os::LogCapture log;
  DrawSamples(FourSamples(texture.Get(), 2));
  EXPECT_EQ(log.Text(), "Corvalith: Multitexture blending performed using 1 stages\r\n");
  // The count survives a device reset; the state set records again.
  StateSetBase::ReleaseAll();
  gDevice->EndScene();
  // This display has multiply-add again, so a fresh probe could find more than one stage; a count
  // still at 1 shows that it was kept.
  SetUpDisplay(64, 64);
  gDevice->BeginScene();
  DrawSamples(FourSamples(texture.Get(), 2));
  EXPECT_EQ(PainterStates::Instance().stages, 1);
  EXPECT_TRUE(PainterStates::Instance().IsRecorded());
  // Back to 0, so that a later test does not inherit this count.
  PainterStates::Instance().stages = 0;
}

}  // namespace

namespace {

// Five samples on three stages go as three and two: the second pass still carries weight2.
TEST_F(PainterTest, SamplesBeyondTheFirstPassKeepWeight2) {
  gDevice->EndScene();
  SetUpDisplay(64, 64, [](Caps& caps) { caps.MaxSimultaneousTextures = 3; });
  PainterStates::Instance().stages = 0;
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  gDevice->BeginScene();
  const auto texture = RowTexture({0xFF500000, 0xFF005000, 0xFF000050, 0xFF500000, 0xFF005000, 0, 0, 0});
  gDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  gDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  os::LogCapture log;
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  DrawSamples(FourSamples(texture.Get(), 5, 8));
  EXPECT_EQ(PainterStates::Instance().stages, 3);
  // 0.5 x (80, 0, 0) + 0.5 x (0, 80, 0) + 0.25 x ((0, 0, 80) + (80, 0, 0) + (0, 80, 0))
  const double w1 = 128.0 / 255, w2 = 64.0 / 255;
  // Gives about (60, 60, 20). If the second pass started over with weight1, red would be near 80,
  // well outside the tolerance of 3.
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 8, 8), Rgb(80 * (w1 + w2), 80 * (w1 + w2), 80 * w2), 3));
}

TEST_F(PainterTest, LoadingScreenDrawsWithThePainter) {
  PainterForLoading painter;
  // Depth testing is turned on first so that both the switch off and the return can be seen.
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  painter.BeginPlain2D();
  EXPECT_EQ(State(D3DRS_ZENABLE), uint32_t(D3DZB_FALSE));
  EXPECT_EQ(State(D3DRS_LIGHTING), 0u);
  painter.EndPlain2D();
  EXPECT_EQ(State(D3DRS_ZENABLE), uint32_t(D3DZB_TRUE));
  painter.FillRect(0xFFFFC834, {2, 2, 6, 6});
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 5, 5), 0xFFFFC834, 0));
  EXPECT_TRUE(ColorNear(ProbeSurface(nullptr, 6, 5), kBlue, 0));
}

}  // namespace
