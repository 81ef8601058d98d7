// Texture sampling: addressing, filters, mip levels, several stages and coordinate sets,
// cube maps; shading and pre-transformed depth.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

class SamplingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  }
  void TearDown() override {
    for (uint32_t s = 0; s < 8; ++s) dev->SetTexture(s, nullptr);
  }
  // A 2x2 texture: red, green / blue, white.
  Ref<Texture> Quad2x2() {
    Ref<Texture> t;
    dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out());
    LockedRect l;
    t->LockRect(0, &l, nullptr, 0);
    auto* rows = static_cast<uint8_t*>(l.pBits);
    const uint32_t c[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::memcpy(rows, c, 8);
    std::memcpy(rows + l.Pitch, c + 2, 8);
    t->UnlockRect(0);
    return t;
  }
  // Full-target quad with texture coordinates (u0, v0) at the top left to (u1, v1).
  void DrawUV(float u0, float v0, float u1, float v1) {
    const TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, u0, v0},
                           {63.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, u1, v0},
                           {-0.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, u0, v1},
                           {63.5f, 63.5f, 0.5f, 1, 0xFFFFFFFF, u1, v1}};
    dev->SetVertexShader(kTLFvf);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  }
};

TEST_F(SamplingTest, WrapMirrorAndClampAddressing) {
  Ref<Texture> t = Quad2x2();
  dev->SetTexture(0, t.Get());
  // u from 0 to 2 over the width: pixel 40 samples u = 1.25 (texel column 0 when wrapping,
  // column 1 when mirroring or clamping).
  struct Case {
    uint32_t mode, expected;
  } cases[] = {{D3DTADDRESS_WRAP, 0x00FF0000}, {D3DTADDRESS_MIRROR, 0x0000FF00}, {D3DTADDRESS_CLAMP, 0x0000FF00}};
  for (const Case& c : cases) {
    dev->SetTextureStageState(0, D3DTSS_ADDRESSU, c.mode);
    DrawUV(0, 0, 2, 1);
    EXPECT_TRUE(ColorNear(Probe(40, 5), c.expected, 0)) << "mode " << c.mode;
  }
  // Border colour outside 0..1.
  dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_BORDER);
  dev->SetTextureStageState(0, D3DTSS_BORDERCOLOR, 0xFF123456);
  DrawUV(0, 0, 2, 1);
  EXPECT_TRUE(ColorNear(Probe(40, 5), 0x00123456, 0));
}

TEST_F(SamplingTest, PointAndLinearFiltering) {
  Ref<Texture> t = Quad2x2();
  dev->SetTexture(0, t.Get());
  DrawUV(0, 0, 1, 1);
  EXPECT_TRUE(ColorNear(Probe(31, 5), 0x00FF0000, 0));  // point: nearest texel
  EXPECT_TRUE(ColorNear(Probe(32, 5), 0x0000FF00, 0));
  dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  DrawUV(0, 0, 1, 1);
  // Pixel 32's centre lies at u = v = 32.5 / 64, texel position 2u - 0.5 = 0.515625 across and
  // down: red weighs (1 - f)^2 + f^2 (red and white), green and blue f (with white).
  const double f = (32 + 0.5) / 64 * 2 - 0.5;
  const auto level = [](double weight) { return uint32_t(weight * 255 + 0.5); };
  const uint32_t r = level((1 - f) * (1 - f) + f * f), gb = level(f);
  EXPECT_TRUE(ColorNear(Probe(32, 32), r << 16 | gb << 8 | gb, 1));
}

TEST_F(SamplingTest, MipFilterAndMaxMipLevelSelectLevels) {
  Ref<Texture> t;
  ASSERT_EQ(dev->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out()), D3D_OK);
  const uint32_t colors[3] = {0xFF111111, 0xFF222222, 0xFF333333};
  for (uint32_t level = 0; level < 3; ++level) {
    LockedRect l;
    t->LockRect(level, &l, nullptr, 0);
    const uint32_t w = 4 >> level;
    for (uint32_t y = 0; y < w; ++y)
      for (uint32_t x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + y * l.Pitch)[x] = colors[level];
    t->UnlockRect(level);
  }
  dev->SetTexture(0, t.Get());
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  for (uint32_t level = 0; level < 3; ++level) {
    dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, level);
    DrawUV(0, 0, 1, 1);  // magnified: the most detailed level allowed is used
    EXPECT_TRUE(ColorNear(Probe(10, 10), colors[level], 0)) << "level " << level;
  }
  // Without a mip filter only the top level is read.
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 0);
  DrawUV(0, 0, 64, 64);  // strongly minified
  EXPECT_TRUE(ColorNear(Probe(10, 10), colors[0], 0));
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  DrawUV(0, 0, 64, 64);
  EXPECT_TRUE(ColorNear(Probe(10, 10), colors[2], 0));
}

// MAXMIPLEVEL bounds only the level that mip-mapping picks: without a mip filter the top
// level is sampled whatever it says. A texture's own level of detail (SetLOD) bounds the
// levels with or without a mip filter; with both, the larger wins; a MAXMIPLEVEL beyond the
// chain means its last level.
TEST_F(SamplingTest, MaxMipLevelOnlyBoundsMipMapping) {
  Ref<Texture> t;
  ASSERT_EQ(dev->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out()), D3D_OK);
  const uint32_t colors[3] = {0xFF111111, 0xFF222222, 0xFF333333};
  for (uint32_t level = 0; level < 3; ++level) {
    LockedRect l;
    t->LockRect(level, &l, nullptr, 0);
    const uint32_t w = 4 >> level;
    for (uint32_t y = 0; y < w; ++y)
      for (uint32_t x = 0; x < w; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + y * l.Pitch)[x] = colors[level];
    t->UnlockRect(level);
  }
  dev->SetTexture(0, t.Get());
  struct Case {
    uint32_t mipFilter, maxMipLevel, lod;
    float repeat;  // 1: magnified; 64: strongly minified
    uint32_t level;
  } cases[] = {
      {D3DTEXF_NONE, 2, 0, 1, 0},    {D3DTEXF_NONE, 2, 0, 64, 0},   {D3DTEXF_NONE, 0, 1, 1, 1},
      {D3DTEXF_NONE, 2, 1, 64, 1},   {D3DTEXF_POINT, 7, 0, 1, 2},   {D3DTEXF_POINT, 0, 1, 1, 1},
      {D3DTEXF_POINT, 2, 1, 1, 2},   {D3DTEXF_POINT, 1, 0, 64, 2},  {D3DTEXF_LINEAR, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    t->SetLOD(c.lod);
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, c.mipFilter);
    dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, c.maxMipLevel);
    DrawUV(0, 0, c.repeat, c.repeat);
    EXPECT_TRUE(ColorNear(Probe(10, 10), colors[c.level], 0)) << "case " << &c - cases;
  }
}

// MAXMIPLEVEL belongs to the stage, not to the texture: one texture bound to two stages
// with different limits gives each stage its own level (red from level 0 plus green from
// level 1, magnified, so each stage reads its most detailed allowed level).
TEST_F(SamplingTest, OneTextureOnTwoStagesKeepsEachStagesMipLimit) {
  Ref<Texture> t;
  ASSERT_EQ(dev->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out()), D3D_OK);
  const uint32_t colors[2] = {0xFF800000, 0xFF008000};
  for (uint32_t level = 0; level < 2; ++level) {
    LockedRect l;
    t->LockRect(level, &l, nullptr, 0);
    for (uint32_t y = 0; y < (4u >> level); ++y)
      for (uint32_t x = 0; x < (4u >> level); ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + y * l.Pitch)[x] = colors[level];
    t->UnlockRect(level);
  }
  for (uint32_t s = 0; s < 2; ++s) {
    dev->SetTexture(s, t.Get());
    dev->SetTextureStageState(s, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    dev->SetTextureStageState(s, D3DTSS_MAXMIPLEVEL, s);
  }
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  DrawUV(0, 0, 1, 1);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00808000, 1));
  // The limits swapped: still one level each.
  dev->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, 1);
  dev->SetTextureStageState(1, D3DTSS_MAXMIPLEVEL, 0);
  DrawUV(0, 0, 1, 1);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00808000, 1));
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
}

TEST_F(SamplingTest, TwoStagesWithTheirOwnTexturesAndCoordinateSets) {
  Ref<Texture> red = SolidTexture(0xFF800000), blue = SolidTexture(0xFF000080);
  dev->SetTexture(0, red.Get());
  dev->SetTexture(1, blue.Get());
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  DrawUV(0, 0, 1, 1);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00800080, 1));
}

TEST_F(SamplingTest, CubeRenderTargetFacesAreSampledByDirection) {
  Ref<CubeTexture> cube;
  ASSERT_EQ(dev->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, cube.Out()), D3D_OK);
  Ref<Surface> backBuffer, depth;
  dev->GetRenderTarget(backBuffer.Out());
  dev->GetDepthStencilSurface(depth.Out());
  const uint32_t faceColors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (uint32_t face = 0; face < 6; ++face) {
    Ref<Surface> surface;
    ASSERT_EQ(cube->GetCubeMapSurface(face, 0, surface.Out()), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(surface.Get(), depth.Get()), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, faceColors[face], 1, 0);
  }
  dev->SetRenderTarget(backBuffer.Get(), depth.Get());
  dev->SetTexture(0, cube.Get());
  const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  struct V {
    float x, y, z, rhw, u, v, w;
  };
  for (uint32_t face = 0; face < 6; ++face) {
    V v[4];
    const float xs[2] = {-0.5f, 63.5f};
    for (int i = 0; i < 4; ++i) v[i] = {xs[i & 1], xs[i >> 1], 0.5f, 1, dirs[face][0], dirs[face][1], dirs[face][2]};
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
    EXPECT_TRUE(ColorNear(Probe(32, 32), faceColors[face] & 0xFFFFFF, 0)) << "face " << face;
  }
  dev->SetTexture(0, nullptr);
}

// Trilinear filtering takes the level of detail of GL's reference formula, which later
// Direct3D specifications state too: log2 of the longer of the footprint's two steps per
// pixel, in texels, whatever the footprint's direction. Drivers may approximate it (Mesa's
// softpipe takes the largest single component, half a level less at 45 degrees); our device
// must not inherit that. Every level is one colour (level i red = 32 i), so the red channel
// reads the level of detail; 2D and cube textures (on the +z face) alike.
TEST_F(SamplingTest, LevelOfDetailIsTheLongerFootprintStepWhateverItsDirection) {
  constexpr uint32_t kEdge = 64, kLevels = 7;
  Ref<Texture> flat;
  Ref<CubeTexture> cube;
  ASSERT_EQ(dev->CreateTexture(kEdge, kEdge, kLevels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, flat.Out()), D3D_OK);
  ASSERT_EQ(dev->CreateCubeTexture(kEdge, kLevels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.Out()), D3D_OK);
  const auto fill = [](LockedRect& l, uint32_t edge, uint32_t color) {
    for (uint32_t y = 0; y < edge; ++y)
      for (uint32_t x = 0; x < edge; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + y * l.Pitch)[x] = color;
  };
  for (uint32_t level = 0; level < kLevels; ++level) {
    const uint32_t edge = kEdge >> level, color = 0xFF000000 | (32 * level) << 16;
    LockedRect l;
    ASSERT_EQ(flat->LockRect(level, &l, nullptr, 0), D3D_OK);
    fill(l, edge, color);
    flat->UnlockRect(level);
    for (uint32_t face = 0; face < 6; ++face) {
      ASSERT_EQ(cube->LockRect(face, level, &l, nullptr, 0), D3D_OK);
      fill(l, edge, color);
      cube->UnlockRect(face, level);
    }
  }
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
  struct V {
    float x, y, z, rhw, u, v, w;
  };
  // One pixel right moves the coordinates (cos a, sin a) * across texels, one pixel down
  // (-sin a, cos a) * down texels; the middle of the target samples the middle of the texture.
  struct Case {
    float across, down, degrees;
  } cases[] = {{5, 5, 0}, {5, 5, 45}, {3, 1.5f, 30}, {3, 1.5f, 45}, {2.5f, 6, 60}, {0.5f, 0.5f, 45}};
  for (const Case& c : cases) {
    const double a = c.degrees * 3.14159265358979 / 180;
    const double expected = 32 * std::clamp(std::log2(double(std::max(c.across, c.down))), 0.0, kLevels - 1.0);
    V quad[4];
    for (int i = 0; i < 4; ++i) {
      const float x = (i & 1) ? 63.5f : -0.5f, y = (i >> 1) ? 63.5f : -0.5f, dx = x - 32, dy = y - 32;
      const double u = 0.5 + (dx * std::cos(a) * c.across - dy * std::sin(a) * c.down) / kEdge;
      const double v = 0.5 + (dx * std::sin(a) * c.across + dy * std::cos(a) * c.down) / kEdge;
      // The cube's +z face: face position 2u - 1 across and 1 - 2v down.
      quad[i] = {x, y, 0.5f, 1, float(u), float(v), 0};
    }
    for (const bool isCube : {false, true}) {
      V drawn[4];
      for (int i = 0; i < 4; ++i) {
        drawn[i] = quad[i];
        if (isCube) drawn[i].u = 2 * quad[i].u - 1, drawn[i].v = 1 - 2 * quad[i].v, drawn[i].w = 1;
      }
      dev->SetTexture(0, isCube ? static_cast<BaseTexture*>(cube.Get()) : flat.Get());
      dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | (isCube ? D3DFVF_TEXCOORDSIZE3(0) : D3DFVF_TEXCOORDSIZE2(0)));
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, isCube ? static_cast<const void*>(drawn) : quad, sizeof(V)), D3D_OK);
      const double red = (Probe(32, 32) >> 16) & 0xFF;
      EXPECT_NEAR(red, expected, 3) << (isCube ? "cube" : "2D") << ", steps " << c.across << " x " << c.down << " at "
                                    << c.degrees << " degrees";
      // With the texture's own level of detail at 1 the level chosen stays where the footprint
      // puts it, down to level 1, the most detailed one left.
      if (isCube) continue;
      flat->SetLOD(1);
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
      EXPECT_NEAR((Probe(32, 32) >> 16) & 0xFF, std::max(expected, 32.0), 3)
          << "LOD 1, steps " << c.across << " x " << c.down << " at " << c.degrees << " degrees";
      flat->SetLOD(0);
    }
  }
}

TEST_F(SamplingTest, FlatShadingTakesTheFirstVertexOfEachTriangle) {
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const LVertex strip[4] = {{-1, -1, 0, 0xFFFF0000}, {-1, 1, 0, 0xFF00FF00}, {1, -1, 0, 0xFF0000FF},
                            {1, 1, 0, 0xFFFFFFFF}};
  dev->SetVertexShader(kLFvf);
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(LVertex));
  EXPECT_TRUE(ColorNear(Probe(10, 20), 0x00FF0000, 1));  // below the diagonal: first triangle, red
  EXPECT_TRUE(ColorNear(Probe(50, 40), 0x0000FF00, 1));   // second: its first vertex is green
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(LVertex));
  const uint32_t c = Probe(10, 20);
  EXPECT_FALSE(ColorNear(c, 0x00FF0000, 8));  // interpolated
}

TEST_F(SamplingTest, DepthRampIsNotClippedWithoutDepthTesting) {
  // A pre-transformed quad whose depth runs from -0.5 to 1.5 draws whole both with no depth
  // buffer bound (depth test nominally on) and with depth testing off.
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  struct V {
    float x, y, z, rhw;
    uint32_t c;
  };
  const V ramp[4] = {{-0.5f, -0.5f, -0.5f, 1, 0xFF00FF00}, {63.5f, -0.5f, 1.5f, 1, 0xFF00FF00},
                     {-0.5f, 63.5f, -0.5f, 1, 0xFF00FF00}, {63.5f, 63.5f, 1.5f, 1, 0xFF00FF00}};
  Ref<Surface> backBuffer, depth;
  dev->GetRenderTarget(backBuffer.Out());
  dev->GetDepthStencilSurface(depth.Out());
  for (int variant = 0; variant < 2; ++variant) {
    if (variant == 0) {
      dev->SetRenderTarget(backBuffer.Get(), nullptr);
      dev->SetRenderState(D3DRS_ZENABLE, 1);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    } else {
      dev->SetRenderTarget(backBuffer.Get(), depth.Get());
      dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 0, 0);
      dev->SetRenderState(D3DRS_ZENABLE, 0);
    }
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp, sizeof(V));
    const auto p = ReadTarget();
    for (int y : {8, 24, 40, 56})
      for (int x : {8, 24, 40, 56})
        EXPECT_TRUE(ColorNear(p[y * kSize + x], 0x0000FF00, 1)) << "variant " << variant << " at " << x << "," << y;
  }
}

TEST_F(SamplingTest, ViewportDepthRangeDoesNotMovePretransformedDepth) {
  // MaxZ 7.5: pre-transformed z of 5 still clamps to 1.0 and passes LESSEQUAL against 1.0.
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  Viewport vp{0, 0, kSize, kSize, 0, 7.5f};
  dev->SetViewport(&vp);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00, 1, 0);
  DrawRect(0, 0, 64, 64, 0xFF002B7F, 5.0f);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00002B7F, 1));
}

TEST_F(SamplingTest, PretransformedDepthIsClampedNotClipped) {
  // Depth cleared to 1.0, LESSEQUAL: z of 5 and of -0.5 land on 1.0 and 0.0 and both draw.
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1, 0);
  DrawRect(0, 0, 32, 64, 0xFF00FF00, 5.0f);
  DrawRect(32, 0, 64, 64, 0xFF0000FF, -0.5f);
  EXPECT_TRUE(ColorNear(Probe(10, 10), 0x0000FF00, 0));
  EXPECT_TRUE(ColorNear(Probe(50, 10), 0x000000FF, 0));
  // Untransformed geometry beyond the far plane is clipped.
  const LVertex far[4] = {{-1, -1, 1.5f, 0xFFFF0000}, {-1, 1, 1.5f, 0xFFFF0000}, {1, -1, 1.5f, 0xFFFF0000},
                          {1, 1, 1.5f, 0xFFFF0000}};
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetVertexShader(kLFvf);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, far, sizeof(LVertex));
  EXPECT_TRUE(ColorNear(Probe(10, 10), 0x0000FF00, 0));
}

}  // namespace
}  // namespace gfxtest

namespace gfxtest {
namespace {

TEST_F(SamplingTest, BumpEnvMapOffsetsTheNextStagesCoordinates) {
  // Stage 0: a V8U8 texel (du 0.5, dv 0) through the identity bump matrix; stage 1 reads a
  // 2x1 texture (red, green) at u 0.25, pushed to 0.75 by the offset.
  Ref<Texture> bump;
  ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, bump.Out()), D3D_OK);
  LockedRect l;
  bump->LockRect(0, &l, nullptr, 0);
  static_cast<int8_t*>(l.pBits)[0] = 64;
  static_cast<int8_t*>(l.pBits)[1] = 0;
  bump->UnlockRect(0);
  Ref<Texture> pair;
  ASSERT_EQ(dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, pair.Out()), D3D_OK);
  pair->LockRect(0, &l, nullptr, 0);
  static_cast<uint32_t*>(l.pBits)[0] = 0xFFFF0000;
  static_cast<uint32_t*>(l.pBits)[1] = 0xFF00FF00;
  pair->UnlockRect(0);
  dev->SetTexture(0, bump.Get());
  dev->SetTexture(1, pair.Get());
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  dev->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, FloatToState(1.0f));
  dev->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, FloatToState(1.0f));
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  DrawUV(0.25f, 0.5f, 0.25f, 0.5f);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x0000FF00, 0));
  dev->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, FloatToState(0.0f));
  DrawUV(0.25f, 0.5f, 0.25f, 0.5f);
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00FF0000, 0));
}

}  // namespace
}  // namespace gfxtest
