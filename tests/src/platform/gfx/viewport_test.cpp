// Viewport mapping of untransformed and pre-transformed geometry, render targets of other
// sizes sharing one depth buffer, and the painter's multi-sample sum.
#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

TEST_F(DeviceTest, UntransformedGeometryMapsOntoTheViewportAndIsClippedToIt) {
  // Quad x -1.5..0.5, y -0.5..0.5 in a viewport at (8, 16) of 32 x 24: x maps to
  // (x + 1) * 16 + 8, y to (1 - y) * 12 + 16; the part left of the viewport is clipped.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  Viewport vp{8, 16, 32, 24, 0, 1};
  ASSERT_EQ(dev->SetViewport(&vp), D3D_OK);
  const LVertex v[4] = {{-1.5f, -0.5f, 0.1f, 0xFFFFFFFF}, {-1.5f, 0.5f, 0.1f, 0xFFFFFFFF},
                        {0.5f, -0.5f, 0.1f, 0xFFFFFFFF}, {0.5f, 0.5f, 0.1f, 0xFFFFFFFF}};
  dev->SetVertexShader(kLFvf);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LVertex));
  const auto p = ReadTarget();
  // White from x = 8 (viewport edge) to 31 (edge at 32), y from 22 to 33 (edges 22 and 34).
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      const bool inside = x >= 8 && x < 32 && y >= 22 && y < 34;
      ASSERT_TRUE(ColorNear(p[y * kSize + x], inside ? 0x00FFFFFF : 0, 0)) << x << "," << y;
    }
}

TEST_F(DeviceTest, PretransformedCoordinatesAreTargetPixelsWhateverTheViewport) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  Viewport vp{16, 16, 32, 32, 0, 1};
  dev->SetViewport(&vp);
  DrawRect(20, 24, 60, 30, 0xFFFFFFFF);  // reaches past the viewport on the right
  const auto p = ReadTarget();
  EXPECT_TRUE(ColorNear(p[24 * kSize + 20], 0x00FFFFFF, 0));
  EXPECT_TRUE(ColorNear(p[29 * kSize + 47], 0x00FFFFFF, 0));
  EXPECT_TRUE(ColorNear(p[24 * kSize + 48], 0, 0));  // outside the viewport
  EXPECT_TRUE(ColorNear(p[23 * kSize + 20], 0, 0));
}

TEST_F(DeviceTest, SmallerTargetsShareTheLargerDepthBuffer) {
  // Depth 1.0 everywhere, then 0.0 through a 32x32 target in its top-left corner only;
  // a red quad at z 0.66 on the back buffer then fails there and passes elsewhere.
  Ref<Surface> backBuffer, depth, small;
  dev->GetRenderTarget(backBuffer.Out());
  dev->GetDepthStencilSurface(depth.Out());
  ASSERT_EQ(dev->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, false, small.Out()), D3D_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00, 1.0f, 0);
  ASSERT_EQ(dev->SetRenderTarget(small.Get(), depth.Get()), D3D_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 0.0f, 0);
  ASSERT_EQ(dev->SetRenderTarget(backBuffer.Get(), depth.Get()), D3D_OK);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  DrawFull(0xFFFF0000, 0.66f);
  EXPECT_TRUE(ColorNear(Probe(10, 10), 0x0000FF00, 0));
  EXPECT_TRUE(ColorNear(Probe(40, 10), 0x00FF0000, 0));
  EXPECT_TRUE(ColorNear(Probe(10, 40), 0x00FF0000, 0));
  // A depth buffer smaller than the target is refused.
  Ref<Surface> smallDepth;
  ASSERT_EQ(dev->CreateDepthStencilSurface(32, 32, D3DFMT_D16, D3DMULTISAMPLE_NONE, smallDepth.Out()), D3D_OK);
  EXPECT_EQ(dev->SetRenderTarget(backBuffer.Get(), smallDepth.Get()), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, FourSampleSumInOnePassOfMultiplyAdd) {
  // The painter's sample sum: t0 x diffuse + t1 x diffuse + t2 x factor + t3 x factor with
  // four textures on four coordinate sets.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  const uint32_t texels[4] = {0xFF400000, 0xFF004000, 0xFF000040, 0xFF404040};
  Ref<Texture> textures[4];
  for (int i = 0; i < 4; ++i) {
    textures[i] = SolidTexture(texels[i]);
    dev->SetTexture(i, textures[i].Get());
  }
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00808080);  // weight2 = 0x80
  for (uint32_t s = 1; s < 4; ++s) {
    dev->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(s, D3DTSS_COLORARG2, s == 1 ? D3DTA_DIFFUSE : D3DTA_TFACTOR);
    dev->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
    dev->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
    dev->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  }
  uint32_t passes = 0;
  EXPECT_EQ(dev->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse;
    float uv[8];
  } v[4];
  const float xs[2] = {-0.5f, 63.5f};
  for (int i = 0; i < 4; ++i) v[i] = {xs[i & 1], xs[i >> 1], 1, 1, 0x00FFFFFF, {0, 0, 0, 0, 0, 0, 0, 0}};
  dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX4);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  // Samples 2 and 3 count half (factor 0x80): red 0x40 + 0x20, green 0x40 + 0x20,
  // blue 0x20 + 0x20.
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00606040, 2));
  for (int i = 0; i < 4; ++i) dev->SetTexture(i, nullptr);
}

}  // namespace
}  // namespace gfxtest
