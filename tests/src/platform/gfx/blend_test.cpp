// Alpha blending (every factor and operation, destination alpha with and without an alpha
// channel) and the alpha test.
#include <algorithm>
#include <cmath>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Checks the blender and the alpha test against colours worked out on the CPU. The fixture turns
// depth testing off and feeds the diffuse colour and alpha through stage 0, so the colour a test
// draws is exactly the blender's source. Each test then clears the target to a known destination
// colour, draws over it and probes the pixels. Factor and Channel serve as the reference model for
// the factor test, while the other tests carry their expected colours as constants. Render states
// stay set from one draw to the next within a test, so a loop only sets what changes.
class BlendTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    // The diffuse colour and alpha reach the blender unchanged.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
};

// Maps an 8-bit channel to 0..1, so 0x80 becomes 128/255, about 0.502 and not exactly one half.
double Channel(uint32_t c, int shift) { return ((c >> shift) & 255) / 255.0; }

// The factor's value for one channel (shift 24 is alpha).
double Factor(uint32_t blend, uint32_t src, uint32_t dst, int shift) {
  // Both alphas are read whatever the channel, because the alpha factors scale red, green and blue
  // too. At shift 24, s equals sa and d equals da, so the colour and alpha factors agree there.
  const double s = Channel(src, shift), d = Channel(dst, shift), sa = Channel(src, 24), da = Channel(dst, 24);
  switch (blend) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return s;
    case D3DBLEND_INVSRCCOLOR: return 1 - s;
    case D3DBLEND_SRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: return 1 - sa;
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return 1 - da;
    case D3DBLEND_DESTCOLOR: return d;
    case D3DBLEND_INVDESTCOLOR: return 1 - d;
    // With the colours used below, source alpha 0.6 and destination alpha 0.502, this is min(0.6,
    // 0.498) = 0.498 for colour. The alpha channel takes 1 instead.
    case D3DBLEND_SRCALPHASAT: return shift == 24 ? 1 : std::min(sa, 1 - da);
    default: return -1;
  }
}

TEST_F(BlendTest, EveryBlendFactorMatchesItsFormula) {
  // The two alphas differ, and red and blue differ between source and destination, so a factor
  // that reads the wrong operand gives a different colour.
  const uint32_t src = 0x99CC6633, dst = 0x80336699;
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // Side 0 varies the source factor with the destination factor at ZERO, and side 1 does the
  // reverse. Only one product contributes at a time, so a mismatch points at a single factor.
  for (int side = 0; side < 2; ++side) {
    for (uint32_t f = D3DBLEND_ZERO; f <= D3DBLEND_SRCALPHASAT; ++f) {
      const uint32_t srcBlend = side == 0 ? f : D3DBLEND_ZERO, dstBlend = side == 0 ? D3DBLEND_ZERO : f;
      if (dstBlend == D3DBLEND_SRCALPHASAT) continue;  // a source factor only
      dev->SetRenderState(D3DRS_SRCBLEND, srcBlend);
      dev->SetRenderState(D3DRS_DESTBLEND, dstBlend);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1, 0);
      DrawFull(src);
      uint32_t expected = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        // For SRCALPHA on side 0, red is 0.8 x 0.6 = 0.48, which rounds to 122 (0x7A), and alpha
        // is 0.6 x 0.6 = 0.36, which rounds to 92 (0x5C).
        const double v = Channel(src, shift) * Factor(srcBlend, src, dst, shift) +
                         Channel(dst, shift) * Factor(dstBlend, src, dst, shift);
        expected |= uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << shift;
      }
      EXPECT_TRUE(ColorNear(Probe(32, 32), expected, 2, true)) << "src " << srcBlend << " dest " << dstBlend;
    }
  }
  // BOTHSRCALPHA: source alpha and its inverse, whatever DESTBLEND says.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  DrawFull(0x40FFFFFF);
  // White scaled by alpha 0x40 leaves 0x40 in each colour channel, and the black clear adds
  // nothing.
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00404040, 1));
}

TEST_F(BlendTest, BlendOperations) {
  // Red is larger in the source, green and blue in the destination, so the two subtractions
  // differ. Red gives 0xA0 - 0x60 = 0x40 one way and clamps to 0 the other; ADD reaches 0x100 in
  // red and clamps to 0xFF.
  const uint32_t src = 0xFFA03010, dst = 0xFF606060;
  struct Case {
    uint32_t op, expected;
  } cases[] = {{D3DBLENDOP_ADD, 0x00FF9070},
               {D3DBLENDOP_SUBTRACT, 0x00400000},
               {D3DBLENDOP_REVSUBTRACT, 0x00003050},
               {D3DBLENDOP_MIN, 0x00603010},
               {D3DBLENDOP_MAX, 0x00A06060}};
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // Factors of ONE hand both colours to the operation unscaled.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_BLENDOP, c.op);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1, 0);
    DrawFull(src);
    EXPECT_TRUE(ColorNear(Probe(32, 32), c.expected, 1)) << "BLENDOP " << c.op;
  }
}

TEST_F(BlendTest, DestinationAlphaReadsAsOneOnTargetsWithoutAlpha) {
  // Drawn on the A8R8G8B8 back buffer and on an X8R8G8B8 texture, both cleared to 0x80FF0000:
  // bottom half SRCALPHA / INVSRCALPHA, top half DESTALPHA / INVDESTALPHA.
  Ref<Texture> texture;
  ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                               texture.Out()),
            D3D_OK);
  Ref<Surface> backBuffer, depth, level;
  dev->GetRenderTarget(backBuffer.Out());
  dev->GetDepthStencilSurface(depth.Out());
  texture->GetSurfaceLevel(0, level.Out());
  // Both factor pairs are set inside the lambda because each run ends with the destination-alpha
  // pair, which the bottom half of the next run must not inherit.
  auto drawHalves = [&] {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF0000, 1, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Source alpha 0x40 keeps 0xBF of the red and adds 0x40 of green, the same on both targets.
    DrawRect(0, kSize / 2, kSize, kSize, 0x4000FF00);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
    // Source alpha 0xC0 takes no part in these factors. Had it been used by mistake, blue would
    // come out as 0xC0 instead of 0x80 or 0xFF.
    DrawRect(0, 0, kSize, kSize / 2, 0xC00000FF);
  };
  drawHalves();
  dev->SetRenderTarget(level.Get(), depth.Get());
  drawHalves();
  // The texture has to stop being the render target before it can be sampled, and the back buffer
  // is where both results are compared.
  dev->SetRenderTarget(backBuffer.Get(), depth.Get());
  // The texture onto the right half, blending off.
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  dev->SetTexture(0, texture.Get());
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // Each half of the texture has one colour across its width, so only its vertical placement
  // matters to the probes. The left half of the back buffer keeps its own result.
  DrawRect(kSize / 2, 0, kSize, kSize, 0xFFFFFFFF);
  dev->SetTexture(0, nullptr);
  const int q = kSize / 4, t = 3 * kSize / 4;
  EXPECT_TRUE(ColorNear(Probe(q, t), 0x00BF4000, 1));
  EXPECT_TRUE(ColorNear(Probe(q, q), 0x007F0080, 2));  // destination alpha 0.5
  EXPECT_TRUE(ColorNear(Probe(t, t), 0x00BF4000, 1));
  EXPECT_TRUE(ColorNear(Probe(t, q), 0x000000FF, 1));  // no alpha channel: destination alpha 1
}

TEST_F(BlendTest, BlendingOnlyWhenEnabled) {
  struct Case {
    bool blend;
    uint32_t clear, diffuse, expected;
  } cases[] = {{true, 0xCCFF0000, 0x7F00FF00, 0x00CC7F00},
               {true, 0x7F00FF00, 0xCCFF0000, 0x00CC7F00},
               {false, 0xCCFF0000, 0x7F00FF00, 0x0000FF00},
               {false, 0x7F00FF00, 0xCCFF0000, 0x00FF0000}};
  // Each colour is weighted by its own alpha, so swapping clear and diffuse gives the same sum:
  // red at 0xCC and green at 0x7F. With blending off, the drawn colour simply replaces the other.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, c.clear, 1, 0);
    DrawFull(c.diffuse);
    EXPECT_TRUE(ColorNear(Probe(32, 32), c.expected, 1)) << "clear " << std::hex << c.clear;
  }
}

TEST_F(BlendTest, AlphaTestComparesTheLowByteOfTheReference) {
  // Indexed by func - 1, as the comparison functions count from 1. Red means the pixel was
  // rejected and the clear shows; green means it passed.
  const uint32_t expected[] = {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00FF0000,
                               0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00};
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  // 0xFF70 has to act like 0x70. Compared as a whole number it would exceed alpha 0x80, and
  // GREATER would then reject the pixel. The state itself still reads back unmasked.
  for (uint32_t ref : {0x70u, 0xFF70u}) {
    dev->SetRenderState(D3DRS_ALPHAREF, ref);
    uint32_t stored = 0;
    dev->GetRenderState(D3DRS_ALPHAREF, &stored);
    EXPECT_EQ(stored, ref);
    for (uint32_t func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
      dev->SetRenderState(D3DRS_ALPHAFUNC, func);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
      DrawFull(0x8000FF00);  // alpha 0x80 against 0x70
      EXPECT_TRUE(ColorNear(Probe(32, 32), expected[func - 1], 0)) << "func " << func << " ref " << ref;
    }
  }
  // Equality is exact on the 8-bit alpha.
  dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_EQUAL);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
  DrawFull(0x8000FF00);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x0000FF00, 0));
}

}  // namespace
}  // namespace gfxtest
