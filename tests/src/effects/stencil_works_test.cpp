#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/stencil_works.h"
#include "effects2_fixture.h"
#include "resources/painter.h"
#include "timeline/effect.h"

using namespace effects2test;

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48;
constexpr uint32_t kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;
constexpr uint32_t kLeftAlpha = 0x40, kRightAlpha = 0xC0;

// A square mask (the loader stretches other sizes): alpha 0x40 on the left half, 0xC0 on the right.
std::vector<uint32_t> Mask() {
  std::vector<uint32_t> texels;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) texels.push_back(((x < 32 ? kLeftAlpha : kRightAlpha) << 24) | 0x808080u);
  return texels;
}

std::unique_ptr<Effect> Stencil(int mode, const std::string& mask, float threshold) {
  return EffectRegistry::Instance().CreateEffect("StencilWorks", 0, 10000, 0,
                                                 ParamList({Int(mode), Text(mask), Constant(threshold)}));
}

class StencilWorksTest : public EffectTest {
 protected:
  // The back buffer, and target 1 all green for the later effect to copy.
  void SetUp() override {
    Open(kWidth, kHeight, {{"targets.bin", TargetsFile({5, 5})},
                           {"textures.bin", TexturesFile({"mask.dds"})},
                           {"mask.dds", DdsImage(64, 64, Mask())}});
    ASSERT_TRUE(Target::Instance()->Select(1, false, false, 0, 0));
    FillRect(kGreen, {0, 0, int32_t(kWidth), int32_t(kHeight)});
    copy_ = EffectRegistry::Instance().CreateEffect(
        "DeformTarget", 0, 10000, 0,
        ParamList({Int(1), Int(0), Int(9), Float(1), Constant(0), Int(1000), Float(1), Float(0), Float(0)}));
    ASSERT_TRUE(copy_);
  }

  // A frame's start on the back buffer: blue, the frame's default states.
  void StartFrame() {
    ASSERT_TRUE(Target::Instance()->Select(0, false, false, 0, 0));
    gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    frameStates_.Apply(0);
    gDisplaySetup->stencilMaskActive = false;
  }

  // What the later effect left at a pixel of the left and of the right half.
  std::pair<uint32_t, uint32_t> Halves() {
    Target::Instance()->Select(0, false, false, 2, 0);
    const std::vector<uint32_t> pixels = ReadSurface();
    return {pixels[24 * kWidth + 10], pixels[24 * kWidth + 50]};
  }

  std::unique_ptr<Effect> copy_;
};

TEST_F(StencilWorksTest, MaskFromAlphaLimitsTheLaterEffect) {
  struct Case {
    int mode;
    float threshold;
    uint32_t left, right;
  };
  const Case cases[] = {
      // Threshold 0.5 (reference 127): the right half's alpha reaches it, the left's does not.
      {1, 0.5f, kBlue, kGreen},
      {2, 0.5f, kGreen, kBlue},
      // Threshold 0: every mask pixel passes, the whole viewport is inside.
      {1, 0.0f, kGreen, kGreen},
      {2, 0.0f, kBlue, kBlue},
      // Reference trunc(t x 255) equal to the alpha still counts as reached; one above does not.
      {1, (kRightAlpha + 0.5f) / 255.0f, kBlue, kGreen},
      {1, (kRightAlpha + 1.5f) / 255.0f, kBlue, kBlue},
      // Thresholds beyond 1 act as 1: nothing reaches 255 here.
      {1, 7.0f, kBlue, kBlue},
      // Mode 0 builds nothing and switches the test off; unknown modes do the same.
      {0, 0.5f, kGreen, kGreen},
      {9, 0.5f, kGreen, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", threshold " + std::to_string(c.threshold));
    StartFrame();
    auto stencil = Stencil(c.mode, "mask.dds", c.threshold);
    ASSERT_TRUE(stencil);
    stencil->Render(0);
    EXPECT_EQ(gDisplaySetup->stencilMaskActive, c.mode == 1 || c.mode == 2);
    copy_->Render(0);
    const auto [left, right] = Halves();
    EXPECT_LE(ColorDistance(left, c.left), 1) << Hex(left);
    EXPECT_LE(ColorDistance(right, c.right), 1) << Hex(right);
  }
}

// As in the player: the back buffer still shows the last frame and its clear is pending when
// the mask is built, and the masked effect selects it to overwrite. Outside the mask that
// effect draws nothing, so the last frame must not survive there: it is cleared to black.
TEST_F(StencilWorksTest, MaskedOverwriteStillClearsTheBackBuffer) {
  constexpr uint32_t kBlack = 0xFF000000u;
  Target& targets = *Target::Instance();
  targets.BeginFrame();
  // The previous frame's picture, untouched by this frame's clear.
  ASSERT_TRUE(targets.Select(0, false, false, 2, 0));
  gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kBlue, 1.0f, 0);
  frameStates_.Apply(0);
  gDisplaySetup->stencilMaskActive = false;
  Stencil(1, "mask.dds", 0.5f)->Render(0);
  copy_->Render(0);
  const auto [left, right] = Halves();
  EXPECT_LE(ColorDistance(left, kBlack), 1) << Hex(left);
  EXPECT_LE(ColorDistance(right, kGreen), 1) << Hex(right);
}

TEST_F(StencilWorksTest, WithoutMaskModeThreeClearsThenLetsDrawingSetTheBit) {
  StartFrame();
  // A stale mask from an earlier pass: everything inside.
  Stencil(1, "mask.dds", 0.0f)->Render(0);
  // Mode 3 without a mask clears the stencil to 0; the fill on the left half sets bit 0.
  auto set = Stencil(3, "", 0.5f);
  set->Render(0);
  EXPECT_TRUE(gDisplaySetup->stencilMaskActive);
  FillRect(0xFFFF0000u, {0, 0, int32_t(kWidth / 2), int32_t(kHeight)});
  // Mode 1 without a mask builds nothing: the later effect lands where bit 0 stayed 0.
  Stencil(1, "", 0.5f)->Render(0);
  copy_->Render(0);
  const auto [left, right] = Halves();
  EXPECT_LE(ColorDistance(left, 0xFFFF0000u), 1) << Hex(left);
  EXPECT_LE(ColorDistance(right, kGreen), 1) << Hex(right);
  // Mode 0 switches the test off for what follows.
  Stencil(0, "", 0.0f)->Render(0);
  EXPECT_FALSE(gDisplaySetup->stencilMaskActive);
  copy_->Render(0);
  EXPECT_LE(ColorDistance(Halves().first, kGreen), 1);
}

// The mask's own stencil operations end with it: later stencil writing keeps bit 0 where
// the depth test fails, as everywhere else by default.
TEST_F(StencilWorksTest, AfterTheMaskADepthFailureKeepsTheBit) {
  constexpr uint32_t kRed = 0xFFFF0000u;
  StartFrame();
  // Depth 0.5 on the right half, where alpha 0xC0 reaches the threshold; 1.0 on the left.
  Stencil(3, "mask.dds", 0.5f)->Render(0);
  FillRect(kRed, {0, 0, int32_t(kWidth), int32_t(kHeight)});  // no depth test: bit 0 set everywhere
  // Mode 4 clears bit 0 where a depth-tested quad at z 0.75 lands: on the left half only.
  Stencil(4, "", 0.0f)->Render(0);
  struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
  };
  const float w = float(kWidth) - 0.5f, h = float(kHeight) - 0.5f;
  const Vertex quad[4] = {{-0.5f, -0.5f, 0.75f, 1.0f, kRed},
                          {w, -0.5f, 0.75f, 1.0f, kRed},
                          {-0.5f, h, 0.75f, 1.0f, kRed},
                          {w, h, 0.75f, 1.0f, kRed}};
  gDevice->SetRenderState(gfx::D3DRS_ZENABLE, gfx::D3DZB_TRUE);
  gDevice->SetVertexShader(gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE);
  gDevice->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
  Stencil(1, "", 0.0f)->Render(0);
  copy_->Render(0);
  const auto [left, right] = Halves();
  EXPECT_LE(ColorDistance(left, kGreen), 1) << Hex(left);
  EXPECT_LE(ColorDistance(right, kRed), 1) << Hex(right);
}

}  // namespace
