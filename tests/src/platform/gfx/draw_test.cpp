// Geometry coverage, orientation of render targets and of the front buffer, vertex formats.
#include <cmath>
#include <cstring>
#include <functional>

#include "device_fixture.h"

namespace gfxtest {
namespace {

using namespace gfx;

// Filling convention on an 8x8 viewport: a 2x4 rectangle split at its centre into four
// triangles (left red, top green, right black, bottom yellow), every pixel checked.
struct FillCase {
  const char* name;
  float x0, y0, x1, y1;  // rectangle in pixel units
  const char* rows[8];   // per row, 8 letters: . blue, L T R B the triangles
};

// A pixel is covered when its integer centre lies inside, and a centre exactly on an edge counts
// only for a left or top edge. In "edge", x from 2 to 4 takes columns 2 and 3, because centre 2 is
// on the left edge and centre 4 on the right. In "right", 2.0625 to 4.0625 misses centre 2 and
// gains centre 4, giving columns 3 and 4. The same rule decides which triangle owns a centre on a
// shared diagonal.
const FillCase kFillCases[] = {
    {"centre", 1.5f, 1.5f, 3.5f, 5.5f,
     {"........", "........", "..TT....", "..LR....", "..LR....", "..BB....", "........", "........"}},
    {"edge", 2, 1, 4, 5,
     {"........", "..TT....", "..LT....", "..LR....", "..LB....", "........", "........", "........"}},
    // The edge case moved by 1/16 of a pixel: the covered pixels follow the nearer centres.
    {"right", 2 + 1 / 16.f, 1, 4 + 1 / 16.f, 5,
     {"........", "...TT...", "...TR...", "...LR...", "...BR...", "........", "........", "........"}},
    {"left", 2 - 1 / 16.f, 1, 4 - 1 / 16.f, 5,
     {"........", "..TT....", "..LT....", "..LR....", "..LB....", "........", "........", "........"}},
    {"up", 2, 1 - 1 / 16.f, 4, 5 - 1 / 16.f,
     {"........", "..LT....", "..LT....", "..LB....", "..LB....", "........", "........", "........"}},
    {"down", 2, 1 + 1 / 16.f, 4, 5 + 1 / 16.f,
     {"........", "........", "..LT....", "..LT....", "..LB....", "..LB....", "........", "........"}},
};

// Alpha is zero because the comparison here ignores it. The dot falls through to blue, the colour
// the test clears to.
uint32_t Letter(char c) {
  switch (c) {
    case 'L': return 0x00FF0000;
    case 'T': return 0x0000FF00;
    case 'R': return 0x00000000;
    case 'B': return 0x00FFFF00;
    default: return 0x000000FF;
  }
}

void DrawFillCase(const FillCase& c, bool pretransformed) {
  Device* dev = SharedDevice();
  const float cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
  // Corners run clockwise from the top left, with the centre as point 4. The rows of tris and
  // colors share one order: left, top, right, bottom. The triangles do not all wind the same way,
  // so the caller has to turn culling off.
  const float px[5][2] = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y1}, {c.x0, c.y1}, {cx, cy}};
  const int tris[4][3] = {{0, 3, 4}, {0, 1, 4}, {1, 2, 4}, {3, 2, 4}};
  const uint32_t colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF000000, 0xFFFFFF00};
  if (pretransformed) {
    struct V {
      float x, y, z, rhw;
      uint32_t c;
    } v[12];
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 3; ++k) v[t * 3 + k] = {px[tris[t][k]][0], px[tris[t][k]][1], 0.5f, 1, colors[t]};
    dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    // ASSERT_EQ returns from this helper only; after a failed draw the caller still goes on to
    // compare pixels.
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, v, sizeof(V)), D3D_OK);
  } else {
    LVertex v[12];
    // Maps the 8x8 viewport to clip space with y flipped: pixel x 2 becomes -0.5 and pixel y 1
    // becomes 0.75. This holds only for that viewport size and identity transforms, and it lets
    // both vertex kinds share one expected table.
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 3; ++k)
        v[t * 3 + k] = {px[tris[t][k]][0] / 4 - 1, 1 - px[tris[t][k]][1] / 4, 0.5f, colors[t]};
    dev->SetVertexShader(kLFvf);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, v, sizeof(LVertex)), D3D_OK);
  }
}

TEST_F(DeviceTest, FillingConventionFollowsIntegerPixelCentresAndTopLeftRule) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Only the top-left 8x8 corner is drawn and checked, but ReadTarget returns the full target, so
  // pixels are indexed with a row length of kSize.
  Viewport vp{0, 0, 8, 8, 0, 1};
  for (bool pretransformed : {true, false}) {
    for (const FillCase& c : kFillCases) {
      dev->SetViewport(&vp);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
      DrawFillCase(c, pretransformed);
      const auto pixels = ReadTarget();
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          EXPECT_TRUE(ColorNear(pixels[y * kSize + x], Letter(c.rows[y][x]), 1))
              << c.name << (pretransformed ? " XYZRHW" : " XYZ") << " at " << x << "," << y;
    }
  }
}

TEST_F(DeviceTest, AbuttingQuadsLeaveNoGapsAndNoOverlaps) {
  // Additive blending shows both gaps (red clear colour) and double coverage (brighter).
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // Black is the base the additive draws build on, so the final value counts the layers.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  // Untransformed quads of 0.01 of the clip range, as a grid over the target.
  dev->SetVertexShader(kLFvf);
  // Each quad is 0.07 of clip space, about 2.24 pixels, so its edges fall at varying places
  // between pixel centres. The last step starts at 196 and ends at 1.03, past the target's edge,
  // so the border is covered too.
  for (int i = 0; i < 200; i += 7)
    for (int j = 0; j < 200; j += 7) {
      // Neighbours compute their common edge from the same expression, 0.01f * (i + 7) against the
      // next 0.01f * i, so the coordinates are identical. Any rounding difference here could
      // itself open a gap or an overlap.
      const float x0 = -1 + 0.01f * i, x1 = -1 + 0.01f * (i + 7), y0 = -1 + 0.01f * j, y1 = -1 + 0.01f * (j + 7);
      // Lower left, upper left, lower right is clockwise on screen, so the quads survive the
      // default culling of counter-clockwise faces.
      const LVertex v[4] = {{x0, y0, 0, 0xFF004000}, {x0, y1, 0, 0xFF004000}, {x1, y0, 0, 0xFF004000},
                            {x1, y1, 0, 0xFF004000}};
      dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LVertex));
    }
  const auto pixels = ReadTarget();
  // One layer reads 0x40 in green; a pixel covered twice would read 0x80 and an uncovered one 0.
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_TRUE(ColorNear(pixels[i], 0x00004000, 0)) << "pixel " << i % kSize << "," << i / kSize;
}

TEST_F(DeviceTest, DynamicBufferRefilledBetweenDrawsTilesWithoutGaps) {
  // One quad per draw from a dynamic buffer: the first of each row written after a DISCARD
  // lock of the whole buffer, the others into their own slots with NOOVERWRITE.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
  constexpr int kQuads = 16;
  const uint32_t quadBytes = 4 * sizeof(LVertex);
  Ref<VertexBuffer> vb;
  ASSERT_EQ(dev->CreateVertexBuffer(kQuads * quadBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kLFvf, D3DPOOL_DEFAULT,
                                    vb.Out()),
            D3D_OK);
  dev->SetVertexShader(kLFvf);
  dev->SetStreamSource(0, vb.Get(), sizeof(LVertex));
  for (int row = 0; row < kQuads; ++row)
    for (int col = 0; col < kQuads; ++col) {
      // Each quad is 4 pixels wide, so shared edges fall exactly on pixel centres: the edge
      // between columns 0 and 1 is at -0.875, which is pixel 4. The top-left rule must then give
      // that pixel to exactly one quad.
      const float x0 = -1 + 2.0f * col / kQuads, x1 = -1 + 2.0f * (col + 1) / kQuads;
      const float y0 = -1 + 2.0f * row / kQuads, y1 = -1 + 2.0f * (row + 1) / kQuads;
      const LVertex quad[4] = {{x0, y0, 0, 0xFF00FF00}, {x0, y1, 0, 0xFF00FF00}, {x1, y0, 0, 0xFF00FF00},
                               {x1, y1, 0, 0xFF00FF00}};
      uint8_t* data = nullptr;
      // DISCARD hands out fresh storage, so draws still pending from the previous row keep their
      // vertices. NOOVERWRITE promises not to touch vertices already in use, which holds because
      // each column has its own slot and is written once per row.
      if (col == 0)
        ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
      else
        ASSERT_EQ(vb->Lock(col * quadBytes, quadBytes, &data, D3DLOCK_NOOVERWRITE), D3D_OK);
      std::memcpy(data, quad, quadBytes);
      vb->Unlock();
      ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, col * 4, 2), D3D_OK);
    }
  // Unbinds the buffer so the device keeps no reference to it. Direct3D 8 requires default-pool
  // resources to be released before a reset, and the next test's SetUp resets the device.
  dev->SetStreamSource(0, nullptr, 0);
  const auto pixels = ReadTarget();
  for (size_t i = 0; i < pixels.size(); ++i)
    ASSERT_TRUE(ColorNear(pixels[i], 0x0000FF00, 0)) << "pixel " << i % kSize << "," << i / kSize;
}

// User-pointer indexed draws whose indices far outweigh their vertices, again and again:
// the vertices and indices of one draw share the device's streaming storage, so the draw at
// which that storage fills up (with the indices, after the vertices were written) must
// still find its vertices. Each draw covers the whole target in its own colour.
TEST_F(DeviceTest, IndexedUserPointerDrawsSurviveTheStreamingStorageFillingUp) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetVertexShader(kTLFvf);
  // 16 Ki triangles over the same quad: 96 KiB of indices per draw, 112 bytes of vertices.
  std::vector<uint16_t> indices;
  for (int i = 0; i < 8192; ++i) indices.insert(indices.end(), {0, 1, 2, 2, 1, 3});
  const float e = float(kSize) - 0.5f;
  for (int draw = 0; draw < 60; ++draw) {
    const uint32_t color = 0xFF000000u | uint32_t(draw * 4) << 16 | uint32_t(255 - draw * 4);
    const TLVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, color, 0, 0},
                           {e, -0.5f, 0.5f, 1, color, 1, 0},
                           {-0.5f, e, 0.5f, 1, color, 0, 1},
                           {e, e, 0.5f, 1, color, 1, 1}};
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
    ASSERT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, uint32_t(indices.size() / 3), indices.data(),
                                          D3DFMT_INDEX16, v, sizeof(TLVertex)),
              D3D_OK);
    ASSERT_TRUE(ColorNear(Probe(kSize / 2, kSize / 2), color & 0xFFFFFF, 0)) << "draw " << draw;
  }
}

TEST_F(DeviceTest, TextureRenderTargetKeepsItsTopRowOnTop) {
  Ref<Texture> target;
  ASSERT_EQ(dev->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, target.Out()),
            D3D_OK);
  // These references keep the original target and depth surface available, so they can be bound
  // again after drawing into the texture.
  Ref<Surface> backBuffer, depth, level;
  dev->GetRenderTarget(backBuffer.Out());
  dev->GetDepthStencilSurface(depth.Out());
  target->GetSurfaceLevel(0, level.Out());
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  ASSERT_EQ(dev->SetRenderTarget(level.Get(), depth.Get()), D3D_OK);
  Viewport vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 32u);  // a new target resets the viewport to its size
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  // Fills rows 0 to 7 of 32. Stretched over the 64-pixel back buffer the band covers rows 0 to 15,
  // so row 2 must be red and row 60 green; a flipped texture would swap them.
  DrawRect(0, 0, 32, 8, 0xFFFF0000);  // red band at the top
  ASSERT_EQ(dev->SetRenderTarget(backBuffer.Get(), depth.Get()), D3D_OK);
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, kSize);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  dev->SetTexture(0, target.Get());
  // The first colour argument defaults to the texture, so the white diffuse colour of the quad has
  // no part in the result.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  DrawFull(0xFFFFFFFF);
  dev->SetTexture(0, nullptr);
  const auto pixels = ReadTarget();
  EXPECT_TRUE(ColorNear(pixels[2 * kSize + 30], 0x00FF0000, 0));
  EXPECT_TRUE(ColorNear(pixels[60 * kSize + 30], 0x0000FF00, 0));
  // The render-target texture reads back top row first too.
  const auto texels = ReadTarget(level.Get());
  EXPECT_TRUE(ColorNear(texels[0], 0x00FF0000, 0));
  EXPECT_TRUE(ColorNear(texels[31 * 32], 0x0000FF00, 0));
}

TEST_F(DeviceTest, FrontBufferCopyStartsWithTheTopRow) {
  const Rect top = {0, 0, int(kSize), 4};
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  dev->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // What is drawn after Present does not change the copy of the presented picture.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  Ref<Surface> image;
  ASSERT_EQ(dev->CreateImageSurface(kSize, kSize, D3DFMT_A8R8G8B8, image.Out()), D3D_OK);
  ASSERT_EQ(dev->GetFrontBuffer(image.Get()), D3D_OK);
  const auto pixels = ReadTarget(image.Get());
  EXPECT_TRUE(ColorNear(pixels[0], 0xFFFF0000, 0, true));
  // Rows 3 and 4 lie on either side of the band's lower edge, which catches a copy shifted by one
  // row as well as a flipped one.
  EXPECT_TRUE(ColorNear(pixels[3 * kSize + 7], 0xFFFF0000, 0, true));
  EXPECT_TRUE(ColorNear(pixels[4 * kSize + 7], 0xFF0000FF, 0, true));
  EXPECT_TRUE(ColorNear(pixels[63 * kSize + 63], 0xFF0000FF, 0, true));
  // A surface of the wrong format is refused.
  Ref<Surface> wrong;
  dev->CreateImageSurface(kSize, kSize, D3DFMT_R5G6B5, wrong.Out());
  EXPECT_EQ(dev->GetFrontBuffer(wrong.Get()), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, AnAsynchronousFrontBufferCopyHoldsThePictureOfItsCall) {
  // Two presented pictures read back through two surfaces, both taken in only afterwards:
  // each holds the picture presented when its copy started, alpha opaque.
  const Color colours[2] = {0x80FF0000, 0x2000FF00};
  Ref<Surface> images[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(dev->CreateImageSurface(kSize, kSize, D3DFMT_A8R8G8B8, images[i].Out()), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, colours[i], 1, 0);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetFrontBufferAsync(images[i].Get()), D3D_OK);
  }
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  for (int i = 0; i < 2; ++i) {
    const auto pixels = ReadTarget(images[i].Get());
    EXPECT_TRUE(ColorNear(pixels[0], colours[i] | 0xFF000000, 0, true)) << std::hex << pixels[0];
    EXPECT_TRUE(ColorNear(pixels[kSize * kSize - 1], colours[i] | 0xFF000000, 0, true)) << std::hex << pixels.back();
  }
  // Taken in once: locking again gives the same picture.
  EXPECT_TRUE(ColorNear(ReadTarget(images[0].Get())[0], 0xFFFF0000, 0, true));
  Ref<Surface> wrong;
  dev->CreateImageSurface(kSize, kSize, D3DFMT_R5G6B5, wrong.Out());
  EXPECT_EQ(dev->GetFrontBufferAsync(wrong.Get()), D3DERR_INVALIDCALL);
}

// Whatever follows a Present, the back buffer holds the presented picture until it is drawn
// on, and the front-buffer copy holds that picture until the next Present. (The device gives
// the back buffer's storage to the copy at Present and copies the picture back only when
// the back buffer is used without being cleared whole.) The picture: blue with a red corner.
TEST_F(DeviceTest, TheBackBufferKeepsThePresentedPicture) {
  const Rect corner = {0, 0, 8, 8}, farCorner = {56, 56, 64, 64};
  const auto greenFarCorner = [](Device*) { DrawRect(56, 56, 64, 64, 0xFF00FF00); };
  struct Case {
    const char* name;
    std::function<void(Device*)> then;
    uint32_t corner, middle, farCorner;  // of the back buffer afterwards
  };
  const Case cases[] = {
      {"nothing", [](Device*) {}, 0xFF0000, 0x0000FF, 0x0000FF},
      {"a clear of a rectangle",
       [&](Device* d) { d->Clear(1, &farCorner, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0); }, 0xFF0000, 0x0000FF, 0x00FF00},
      {"a draw", greenFarCorner, 0xFF0000, 0x0000FF, 0x00FF00},
      {"a whole clear", [](Device* d) { d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0); }, 0x00FF00,
       0x00FF00, 0x00FF00},
      {"a clear of a smaller viewport",
       [](Device* d) {
         const Viewport half{0, 0, kSize / 2, kSize / 2, 0, 1};
         d->SetViewport(&half);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
       },
       0x00FF00, 0x0000FF, 0x0000FF},
      {"a depth clear", [](Device* d) { d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0); }, 0xFF0000, 0x0000FF,
       0x0000FF},
      {"drawing on another target",
       [&](Device* d) {
         Ref<Surface> back, other;
         d->GetRenderTarget(back.Out());
         ASSERT_EQ(d->CreateRenderTarget(kSize, kSize, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, false, other.Out()), D3D_OK);
         d->SetRenderTarget(other.Get(), nullptr);
         d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
         greenFarCorner(d);
         d->SetRenderTarget(back.Get(), nullptr);
         greenFarCorner(d);
       },
       0xFF0000, 0x0000FF, 0x00FF00},
      {"another Present", [](Device* d) { d->Present(nullptr, nullptr, nullptr, nullptr); }, 0xFF0000, 0x0000FF,
       0x0000FF},
  };
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  Ref<Surface> back, front;
  ASSERT_EQ(dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, back.Out()), D3D_OK);
  ASSERT_EQ(dev->CreateImageSurface(kSize, kSize, D3DFMT_A8R8G8B8, front.Out()), D3D_OK);
  const auto opaque = [](std::vector<uint32_t> pixels) {
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  };
  for (const Case& c : cases) {
    // A white frame first, so that a back buffer holding the frame before shows.
    const Viewport whole{0, 0, kSize, kSize, 0, 1};
    dev->SetViewport(&whole);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
    dev->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    c.then(dev);
    dev->SetViewport(&whole);
    const auto pixels = opaque(ReadTarget(back.Get()));
    EXPECT_EQ(pixels[2 * kSize + 2], c.corner) << c.name;
    EXPECT_EQ(pixels[30 * kSize + 40], c.middle) << c.name;
    EXPECT_EQ(pixels[60 * kSize + 60], c.farCorner) << c.name;
    ASSERT_EQ(dev->GetFrontBuffer(front.Get()), D3D_OK);
    const auto shown = opaque(ReadTarget(front.Get()));
    EXPECT_EQ(shown[2 * kSize + 2], 0xFF0000u) << c.name;
    EXPECT_EQ(shown[60 * kSize + 60], 0x0000FFu) << c.name;
    // Presented next, the back buffer as read is what shows.
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetFrontBuffer(front.Get()), D3D_OK);
    EXPECT_EQ(opaque(ReadTarget(front.Get())), pixels) << c.name;
  }
}

TEST_F(DeviceTest, MissingVertexColoursArePassedAsWhiteAndNoSpecular) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  // Covers clip -1 to 0 on both axes. Clip y grows upwards, so this is the lower-left quarter:
  // pixel (16, 48) is inside and (48, 16) keeps the blue clear.
  struct P {
    float x, y, z;
  } quad[4] = {{-1, -1, 0.1f}, {-1, 0, 0.1f}, {0, -1, 0.1f}, {0, 0, 0.1f}};
  dev->SetVertexShader(D3DFVF_XYZ);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P)), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(16, 48), 0x00FFFFFF, 0));  // lower-left quarter
  EXPECT_TRUE(ColorNear(Probe(48, 16), 0x000000FF, 0));

  // A colour with alpha 0 still draws; specular enabled without a specular colour adds nothing.
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  // Alpha blending and alpha testing are off by default, so the zero alpha must not hide the quad.
  const LVertex yellow[4] = {{-1, -1, 0.1f, 0x00FFFF00}, {-1, 0, 0.1f, 0x00FFFF00}, {0, -1, 0.1f, 0x00FFFF00},
                             {0, 0, 0.1f, 0x00FFFF00}};
  dev->SetVertexShader(kLFvf);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, yellow, sizeof(LVertex));
  EXPECT_TRUE(ColorNear(Probe(16, 48), 0x00FFFF00, 0));
}

TEST_F(DeviceTest, FanWithSpecularAddsTheSpecularColour) {
  // A fan around the centre covering the target, diffuse dark blue plus specular red.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
  };
  const uint32_t d = 0xFF000040, s = 0x00C00000;
  // Six vertices make four triangles: the centre, four corners, and the first corner again to
  // close the fan. The rim from -0.5 to 63.5 takes in pixel centres 0 to 63.
  const V fan[6] = {{32, 32, 0.5f, 1, d, s}, {-0.5f, -0.5f, 0.5f, 1, d, s}, {63.5f, -0.5f, 0.5f, 1, d, s},
                    {63.5f, 63.5f, 0.5f, 1, d, s}, {-0.5f, 63.5f, 0.5f, 1, d, s}, {-0.5f, -0.5f, 0.5f, 1, d, s}};
  dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, fan, sizeof(V)), D3D_OK);
  EXPECT_TRUE(ColorNear(Probe(5, 30), 0x00000040, 0));  // specular off by default
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, fan, sizeof(V));
  const auto p = ReadTarget();
  // One probe per triangle of the fan: top, left, bottom and right. Blue 0x40 from diffuse plus
  // red 0xC0 from specular gives 0x00C00040.
  for (int i : {5 * 64 + 30, 30 * 64 + 5, 58 * 64 + 30, 30 * 64 + 58})
    EXPECT_TRUE(ColorNear(p[i], 0x00C00040, 0)) << i;
}

TEST_F(DeviceTest, PretransformedRhwOnlyAffectsInterpolation) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1, 0);
  struct V {
    float x, y, z, rhw;
    // An rhw of 2 must not scale or move the positions. With no half-pixel shift the edges fall on
    // pixel centres, so the quad owns columns 10 to 49 and rows 12 to 39; the probes test two
    // opposite corners and one pixel beyond each side.
    uint32_t c;
  } v[4] = {{10, 12, 0.1f, 2, 0xFFFFFF00}, {50, 12, 0.1f, 2, 0xFFFFFF00}, {10, 40, 0.1f, 2, 0xFFFFFF00},
            {50, 40, 0.1f, 2, 0xFFFFFF00}};
  dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
  const auto p = ReadTarget();
  auto at = [&](int x, int y) { return p[y * kSize + x]; };
  EXPECT_TRUE(ColorNear(at(10, 12), 0x00FFFF00, 0));
  EXPECT_TRUE(ColorNear(at(49, 39), 0x00FFFF00, 0));
  EXPECT_TRUE(ColorNear(at(9, 12), 0x000000FF, 0));
  EXPECT_TRUE(ColorNear(at(10, 11), 0x000000FF, 0));
  EXPECT_TRUE(ColorNear(at(50, 39), 0x000000FF, 0));
  EXPECT_TRUE(ColorNear(at(49, 40), 0x000000FF, 0));
}

TEST_F(DeviceTest, ColourClampsBetweenStages) {
  // Stage 0 adds white diffuse and black specular; stage 1 multiplies by a grey factor:
  // the clamped white times 0x40 gives 0x40.
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF404040);
  // Both arguments are the diffuse colour, which is white for vertices without one, so the sum is
  // 2.0 before clamping. Carried on unclamped, it would come out of stage 1 as 0x80 instead of
  // 0x40.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
  struct P {
    float x, y, z;
  } quad[4] = {{-1, -1, 0.1f}, {-1, 1, 0.1f}, {1, -1, 0.1f}, {1, 1, 0.1f}};
  dev->SetVertexShader(D3DFVF_XYZ);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P));
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0x00404040, 1));
}

TEST_F(DeviceTest, CullModesAndColourWriteMask) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  // Clockwise on screen (y grows downwards): top-left, top-right, bottom-left.
  const TLVertex cw[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {64, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                          {0, 64, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
  // Swapping the last two vertices reverses the winding and keeps the same area, so culling alone
  // decides whether pixel (10, 10) is lit.
  const TLVertex ccw[3] = {cw[0], cw[2], cw[1]};
  dev->SetVertexShader(kTLFvf);
  struct Case {
    uint32_t cull;
    // The cull mode names the winding that is removed: D3DCULL_CW drops the clockwise triangle and
    // keeps the other.
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_CULLMODE, c.cull);
    for (int winding = 0; winding < 2; ++winding) {
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, winding ? ccw : cw, sizeof(TLVertex));
      const bool drawn = winding ? c.ccwDrawn : c.cwDrawn;
      EXPECT_TRUE(ColorNear(Probe(10, 10), drawn ? 0x00FFFFFF : 0, 0)) << "cull " << c.cull << " winding " << winding;
    }
  }
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x20406080, 1, 0);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
  DrawFull(0xF0F0F0F0);
  // Red and alpha come from the draw (0xF0), green and blue from the clear (0x60 and 0x80). Alpha
  // has to be compared here, since it is one of the two channels written.
  EXPECT_TRUE(ColorNear(Probe(32, 32), 0xF0F06080, 0, true));
}

TEST_F(DeviceTest, WireframeFillDrawsOnlyEdges) {
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  DrawRect(8, 8, 56, 56, 0xFFFFFFFF);
  // The strip's shared diagonal runs from (55.5, 7.5) to (7.5, 55.5), where x + y is 63. This
  // probe has x + y = 52, so neither the diagonal nor an outer edge touches it.
  EXPECT_TRUE(ColorNear(Probe(32, 20), 0, 0));  // interior, away from the diagonal
  // The top edge runs along y = 7.5, between two rows: one of them is lit.
  const auto p = ReadTarget();
  EXPECT_TRUE((p[7 * kSize + 20] & 0xFFFFFF) == 0xFFFFFF || (p[8 * kSize + 20] & 0xFFFFFF) == 0xFFFFFF);
}

}  // namespace
}  // namespace gfxtest
