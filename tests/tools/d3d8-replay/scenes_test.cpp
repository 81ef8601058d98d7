// Our pictures against Wine's Direct3D 8: scenes drawn on our device behind the trace
// recorder (a lit textured mesh, a blended image effect, a pixel-shader material, a colour
// shadow map projected onto a lit floor, and two scenarios of the conformance list: vertex
// and table fog, specular point and spot light with a local viewer; a stencil mask cut by the
// alpha test with blending by the destination's alpha; a depth shadow map), replayed through
// our device with `stagewright replay` and through Direct3D 8 with scripts/d3d8-replay.sh,
// compared by `stagewright compare` at the comparison's tolerance (8 per channel, at most
// 0.5 % of pixels off). A change that makes our device draw differently from Direct3D 8
// fails here.
#include <gtest/gtest.h>

#include <cmath>

#include "frames.h"
#include "support/shell.h"
#include "support/target_grid.h"
#include "platform/d3dx/math.h"
#include "platform/d3dx/shader_assembler.h"
#include "platform/gfx/trace/recorder.h"
#include "platform/os/window.h"
#include "support/headless_device.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"

namespace d3d8test {
namespace {

namespace fs = std::filesystem;
using namespace gfx;

constexpr uint32_t kSize = 128;

// A texture of kSize / 2 with a full mip chain: soft colour gradients with a checker, so
// filtering, level choice and the combiner all show.
Ref<Texture> PatternTexture(Device* dev) {
  Ref<Texture> t;
  const uint32_t edge = kSize / 2;
  EXPECT_EQ(dev->CreateTexture(edge, edge, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out()), D3D_OK);
  for (uint32_t level = 0; level < t->GetLevelCount(); ++level) {
    const uint32_t w = std::max(1u, edge >> level);
    LockedRect l;
    t->LockRect(level, &l, nullptr, 0);
    for (uint32_t y = 0; y < w; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t checker = ((x * 8 / w) + (y * 8 / w)) % 2 ? 0x30 : 0;
        const uint32_t r = 255 * x / w, g = 255 * y / w, b = 0xC0 - checker;
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + y * size_t(l.Pitch))[x] =
            0x80000000u | r << 16 | g << 8 | b;
      }
    t->UnlockRect(level);
  }
  return t;
}

struct LitVertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr uint32_t kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// A bumpy 16 x 16 grid in the x-z plane (y = a soft hill), with its normals.
void DrawHill(Device* dev) {
  constexpr int n = 16;
  std::vector<LitVertex> v;
  auto height = [](float x, float z) { return 0.4f * std::cos(x * 1.7f) * std::cos(z * 1.3f); };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float x = -2 + 4.0f * float(i) / n, z = -2 + 4.0f * float(j) / n, e = 0.01f;
      const float dx = (height(x + e, z) - height(x - e, z)) / (2 * e), dz = (height(x, z + e) - height(x, z - e)) / (2 * e);
      const float len = std::sqrt(dx * dx + 1 + dz * dz);
      v.push_back({x, height(x, z), z, -dx / len, 1 / len, -dz / len, float(i) / n * 2, float(j) / n * 2});
    }
  std::vector<uint16_t> idx;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint16_t a = uint16_t(j * (n + 1) + i);
      for (uint16_t k : {a, uint16_t(a + n + 1), uint16_t(a + 1), uint16_t(a + 1), uint16_t(a + n + 1), uint16_t(a + n + 2)})
        idx.push_back(k);
    }
  dev->SetVertexShader(kLitFvf);
  EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, uint32_t(v.size()), uint32_t(idx.size() / 3),
                                        idx.data(), D3DFMT_INDEX16, v.data(), sizeof(LitVertex)),
            D3D_OK);
}

void Camera(Device* dev) {
  const Matrix view = d3dx::MatrixLookAtLH({0, 2.2f, -3.2f}, {0, 0, 0}, {0, 1, 0});
  const Matrix projection = d3dx::MatrixPerspectiveFovLH(0.9f, 1.0f, 0.5f, 20.0f);
  dev->SetTransform(D3DTS_VIEW, &view);
  dev->SetTransform(D3DTS_PROJECTION, &projection);
}

void Begin(Device* dev, uint32_t clear) {
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1, 0);
}

void End(Device* dev) {
  dev->EndScene();
  dev->Present(nullptr, nullptr, nullptr, nullptr);
}

// Frame 1: the hill lit by a directional and a point light with specular highlights, its
// texture mip-mapped and filtered, turned a little.
void LitTexturedMesh(Device* dev, Texture* texture) {
  Begin(dev, 0xFF203040);
  Camera(dev);
  const Matrix world = d3dx::MatrixRotationY(0.4f);
  dev->SetTransform(D3DTS_WORLD, &world);
  Light sun{};
  sun.Type = D3DLIGHT_DIRECTIONAL;
  sun.Diffuse = {0.8f, 0.75f, 0.6f, 1};
  sun.Specular = {0.6f, 0.6f, 0.6f, 1};
  sun.Direction = {0.5f, -1, 0.7f};
  Light lamp{};
  lamp.Type = D3DLIGHT_POINT;
  lamp.Diffuse = {0.2f, 0.4f, 0.9f, 1};
  lamp.Specular = {0.3f, 0.3f, 0.6f, 1};
  lamp.Position = {-1, 1, -1};
  lamp.Range = 6;
  lamp.Attenuation0 = 0.5f;
  lamp.Attenuation1 = 0.3f;
  dev->SetLight(0, &sun);
  dev->SetLight(1, &lamp);
  dev->LightEnable(0, true);
  dev->LightEnable(1, true);
  Material m{};
  m.Diffuse = {1, 1, 1, 1};
  m.Ambient = {0.3f, 0.3f, 0.3f, 1};
  m.Specular = {0.7f, 0.7f, 0.7f, 1};
  m.Power = 12;
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  dev->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
  dev->SetTexture(0, texture);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  for (uint32_t f : {D3DTSS_MINFILTER, D3DTSS_MAGFILTER, D3DTSS_MIPFILTER})
    dev->SetTextureStageState(0, f, D3DTEXF_LINEAR);
  DrawHill(dev);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 0);
  dev->LightEnable(1, false);
  End(dev);
}

struct TLVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
constexpr uint32_t kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

void FullScreen(Device* dev, uint32_t color, float zoom) {
  const float e = float(kSize) - 0.5f, a = 0.5f - 0.5f * zoom, b = 0.5f + 0.5f * zoom;
  const TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, color, a, a},
                         {e, -0.5f, 0, 1, color, b, a},
                         {-0.5f, e, 0, 1, color, a, b},
                         {e, e, 0, 1, color, b, b}};
  dev->SetVertexShader(kTLFvf);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
}

// Frame 2: a zooming blur as the image effects draw it: the picture, then three zoomed
// copies blended over it by the texture factor's alpha, a blend operation and a subtractive
// grain-like pass at the end.
void BlendedImageEffect(Device* dev, Texture* texture) {
  Begin(dev, 0xFF000000);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTexture(0, texture);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  FullScreen(dev, 0xFFFFFFFF, 1);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  for (int i = 1; i <= 3; ++i) {
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, uint32_t(0x60 - 0x10 * i) << 24);
    FullScreen(dev, 0xFFFFE0C0, 1 - 0.08f * float(i));
  }
  dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  FullScreen(dev, 0xFF201008, 1);
  dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_LINEAR);
  End(dev);
}

// Frame 3: the lit hill drawn through a ps.1.1 material: the texture and its zoomed copy on
// the next stage mixed by the lit colour, tinted by a constant.
void PixelShaderMaterial(Device* dev, Texture* texture) {
  Begin(dev, 0xFF302010);
  Camera(dev);
  const Matrix world = d3dx::MatrixRotationY(-0.3f);
  dev->SetTransform(D3DTS_WORLD, &world);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  std::vector<uint32_t> tokens;
  std::string error;
  ASSERT_TRUE(d3dx::AssembleShader("ps.1.1\n"
                                   "tex t0\n"
                                   "tex t1\n"
                                   "lrp r0, v0, t0, t1\n"
                                   "mul r0, r0, c0\n",
                                   &tokens, &error))
      << error;
  uint32_t shader = 0;
  ASSERT_EQ(dev->CreatePixelShader(tokens.data(), &shader), D3D_OK);
  const float tint[4] = {1.0f, 0.85f, 0.7f, 1};
  dev->SetPixelShaderConstant(0, tint, 1);
  dev->SetPixelShader(shader);
  dev->SetTexture(0, texture);
  dev->SetTexture(1, texture);
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  const Matrix zoom = d3dx::MatrixScaling(2.5f, 2.5f, 1);
  dev->SetTransform(D3DTS_TEXTURE1, &zoom);
  for (uint32_t f : {D3DTSS_MINFILTER, D3DTSS_MAGFILTER, D3DTSS_MIPFILTER})
    dev->SetTextureStageState(1, f, D3DTEXF_LINEAR);
  DrawHill(dev);
  dev->SetPixelShader(0);
  dev->DeletePixelShader(shader);
  dev->SetTexture(1, nullptr);
  dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  End(dev);
}

// Frame 4: a colour shadow map as the scene renderer throws it: a square occluder drawn
// black over white into a render-target texture, projected from a light onto the lit hill
// through camera-space positions and a projected texture transform, modulating it.
void ColourShadowMap(Device* dev, Texture* texture) {
  Ref<Texture> map;
  ASSERT_EQ(dev->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, map.Out()), D3D_OK);
  Ref<Surface> mapSurface, back, depth;
  map->GetSurfaceLevel(0, mapSurface.Out());
  dev->GetRenderTarget(back.Out());
  dev->GetDepthStencilSurface(depth.Out());
  dev->SetRenderTarget(mapSurface.Get(), nullptr);
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1, 0);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTexture(0, nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  const TLVertex occluder[4] = {{20, 14, 0, 1, 0xFF000000, 0, 0},
                                {44, 20, 0, 1, 0xFF000000, 0, 0},
                                {16, 42, 0, 1, 0xFF000000, 0, 0},
                                {40, 48, 0, 1, 0xFF000000, 0, 0}};
  dev->SetVertexShader(kTLFvf);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, occluder, sizeof(TLVertex)), D3D_OK);
  dev->EndScene();
  dev->SetRenderTarget(back.Get(), depth.Get());
  dev->SetRenderState(D3DRS_ZENABLE, 1);

  Begin(dev, 0xFF101820);
  Camera(dev);
  const Matrix world = d3dx::MatrixIdentity();
  dev->SetTransform(D3DTS_WORLD, &world);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetTexture(0, texture);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  DrawHill(dev);
  // The projection: camera space back to world, then the light's view and projection and
  // the texture-space bias.
  Matrix view, viewInverse;
  dev->GetTransform(D3DTS_VIEW, &view);
  d3dx::MatrixInverse(viewInverse, nullptr, view);
  const Matrix lightView = d3dx::MatrixLookAtLH({0.5f, 4, 0.3f}, {0, 0, 0}, {0, 0, 1});
  const Matrix lightProjection = d3dx::MatrixPerspectiveFovLH(0.8f, 1, 1, 20);
  Matrix bias = d3dx::MatrixIdentity();
  bias.m[0][0] = 0.5f, bias.m[1][1] = -0.5f, bias.m[3][0] = 0.5f + 0.5f / 64, bias.m[3][1] = 0.5f + 0.5f / 64;
  const Matrix projector =
      d3dx::MatrixMultiply(d3dx::MatrixMultiply(d3dx::MatrixMultiply(viewInverse, lightView), lightProjection), bias);
  dev->SetTransform(D3DTS_TEXTURE0, &projector);
  dev->SetTexture(0, map.Get());
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  DrawHill(dev);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  dev->SetTexture(0, nullptr);
  // Back to plain coordinates: generated camera-space positions under pre-transformed
  // vertices are something Direct3D 8 leaves undefined (Wine and we differ there).
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
  dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  End(dev);
}

// Frame 5, from the conformance list's fog scenario: vertex fog (linear, untransformed
// z as its depth) on the left, table fog of pre-transformed z on the right, both with the
// specular alpha of the vertices where no fog is computed, over a ramp of depths.
void FogRamps(Device* dev) {
  Begin(dev, 0xFFFF00FF);
  const Matrix identity = d3dx::MatrixIdentity();
  for (auto t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) dev->SetTransform(t, &identity);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_FOGENABLE, 1);
  dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
  dev->SetRenderState(D3DRS_FOGSTART, FloatToState(0.1f));
  dev->SetRenderState(D3DRS_FOGEND, FloatToState(0.9f));
  dev->SetTexture(0, nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  struct Vertex {
    float x, y, z;
    uint32_t diffuse, specular;
  };
  // Vertex depths inside the fog's start and end: outside them Wine interpolates the
  // unclamped factor (known-differences.md).
  const Vertex left[4] = {{-1, -1, 0.1f, 0xFFFF0000, 0xFF000000},
                          {-1, 1, 0.1f, 0xFFFF0000, 0xFF000000},
                          {0, -1, 0.9f, 0xFFFF0000, 0xFF000000},
                          {0, 1, 0.9f, 0xFFFF0000, 0xFF000000}};
  dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, left, sizeof(Vertex)), D3D_OK);
  struct TLSpecular {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
  };
  const float h = float(kSize) / 2, e = float(kSize);
  const TLSpecular right[4] = {{h, 0, 0, 1, 0xFFFFFF00, 0xFF000000},
                               {e, 0, 1, 1, 0xFFFFFF00, 0xFF000000},
                               {h, e, 0, 1, 0xFFFFFF00, 0xFF000000},
                               {e, e, 1, 1, 0xFFFFFF00, 0xFF000000}};
  dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, right, sizeof(TLSpecular)), D3D_OK);
  dev->SetRenderState(D3DRS_FOGENABLE, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  End(dev);
}

// Frame 6, from the conformance list's specular scenario: a point light at the origin
// shining on a 5 x 5 grid at z = 1 (normals towards the viewer) with a local viewer, and a
// spot light's cone over the grid drawn again blended on top: the per-vertex highlights,
// attenuation and cone interpolated over the grid.
void SpecularGrid(Device* dev) {
  Begin(dev, 0xFF00FF00);
  const Matrix identity = d3dx::MatrixIdentity();
  for (auto t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) dev->SetTransform(t, &identity);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  dev->SetRenderState(D3DRS_LOCALVIEWER, 1);
  dev->SetRenderState(D3DRS_AMBIENT, 0);
  Material m{};
  m.Specular = {1, 1, 1, 1};
  m.Diffuse = {0.3f, 0.1f, 0.1f, 1};
  m.Power = 30;
  dev->SetMaterial(&m);
  Light point{};
  point.Type = D3DLIGHT_POINT;
  point.Diffuse = {1, 1, 1, 1};
  point.Specular = {1, 1, 1, 1};
  point.Range = 100;
  point.Attenuation2 = 1;
  Light spot = point;
  spot.Type = D3DLIGHT_SPOT;
  spot.Direction = {0.2f, 0, 1};
  spot.Falloff = 1;
  spot.Theta = 3.14159265f / 12;
  spot.Phi = 3.14159265f / 3;
  dev->SetTexture(0, nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  testsupport::GridVertex v[25];
  uint16_t idx[96];
  testsupport::TargetGrid(1, v, idx);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  for (const Light* l : {&point, &spot}) {
    dev->SetLight(0, l);
    dev->LightEnable(0, true);
    EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 25, 32, idx, D3DFMT_INDEX16, v, sizeof(v[0])), D3D_OK);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  }
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  End(dev);
}

// Frame 7: a stencil mask cut by the alpha test (as the stencil effects cut one from a
// picture's alpha), the picture drawn only where the mask is set, and a tint blended by the
// destination's alpha, all in an A8R8G8B8 render-target texture (a windowed back buffer
// keeps no alpha under Wine), which is then shown on the back buffer.
void StencilAlphaTestAndDestinationAlpha(Device* dev, Texture* texture) {
  Ref<Texture> target;
  ASSERT_EQ(dev->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target.Out()),
            D3D_OK);
  Ref<Surface> targetSurface, back, depth, stencil;
  target->GetSurfaceLevel(0, targetSurface.Out());
  ASSERT_EQ(dev->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, stencil.Out()), D3D_OK);
  dev->GetRenderTarget(back.Out());
  dev->GetDepthStencilSurface(depth.Out());
  dev->SetRenderTarget(targetSurface.Get(), stencil.Get());
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0x40203040, 1, 0);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 0);
  dev->SetTexture(0, texture);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  // The mask: alpha from a diagonal ramp of vertex alphas, kept above 0x70.
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  dev->SetRenderState(D3DRS_ALPHAREF, 0x70);
  dev->SetRenderState(D3DRS_STENCILENABLE, 1);
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  dev->SetRenderState(D3DRS_STENCILREF, 1);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  // A 48-pixel square in the middle: the mask's edge, where interpolated alpha crosses the
  // reference, is a line on which two rasterizers may round either way; kept short.
  const float a = 39.5f, b = 87.5f;
  const TLVertex ramp[4] = {{a, a, 0, 1, 0x00FFFFFF, 0, 0},
                            {b, a, 0, 1, 0x80FFFFFF, 1, 0},
                            {a, b, 0, 1, 0x80FFFFFF, 0, 1},
                            {b, b, 0, 1, 0xFFFFFFFF, 1, 1}};
  dev->SetVertexShader(kTLFvf);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp, sizeof(TLVertex)), D3D_OK);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  // The picture where the mask is set, its alpha written too.
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  FullScreen(dev, 0xFFFFFFFF, 1);
  dev->SetRenderState(D3DRS_STENCILENABLE, 0);
  // A warm tint over everything, weighted by the alpha already in the target.
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
  dev->SetTexture(0, nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  FullScreen(dev, 0xFFFF8020, 1);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  dev->EndScene();
  dev->SetRenderTarget(back.Get(), depth.Get());
  Begin(dev, 0xFF000000);
  dev->SetTexture(0, target.Get());
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
  dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
  FullScreen(dev, 0xFFFFFFFF, 1);
  dev->SetTexture(0, nullptr);
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  End(dev);
}

// Frame 8: a depth shadow map as the scene renderer throws it: the hill and a tilted square
// above it drawn into a D24S8 texture from the light, then the light's picture projected onto
// both (stage 0) and shadowed by comparing with that map (stage 1, linear filtering, the
// third coordinate scaled to the format's integer range with a bias, as the renderer's shadow
// matrix does), added over the dimly lit scene.
void DepthShadowMap(Device* dev, Texture* texture) {
  constexpr uint32_t kMap = 64;
  Ref<Texture> map;
  ASSERT_EQ(dev->CreateTexture(kMap, kMap, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, map.Out()), D3D_OK);
  Ref<Surface> mapSurface, colour, back, depth;
  map->GetSurfaceLevel(0, mapSurface.Out());
  ASSERT_EQ(dev->CreateRenderTarget(kMap, kMap, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, false, colour.Out()), D3D_OK);
  dev->GetRenderTarget(back.Out());
  dev->GetDepthStencilSurface(depth.Out());
  const Matrix lightView = d3dx::MatrixLookAtLH({0.8f, 4, -0.6f}, {0, 0, 0}, {0, 0, 1});
  const Matrix lightProjection = d3dx::MatrixPerspectiveFovLH(1.0f, 1, 1, 20);
  const Matrix identity = d3dx::MatrixIdentity();
  const Matrix square = d3dx::MatrixMultiply(d3dx::MatrixScaling(0.35f, 1, 0.35f),
                                             d3dx::MatrixMultiply(d3dx::MatrixRotationZ(0.3f),
                                                                  d3dx::MatrixTranslation(0.2f, 1.3f, 0)));
  auto drawScene = [&] {
    dev->SetTransform(D3DTS_WORLD, &identity);
    DrawHill(dev);
    dev->SetTransform(D3DTS_WORLD, &square);
    const LitVertex v[4] = {{-1, 0, -1, 0, 1, 0, 0, 0}, {1, 0, -1, 0, 1, 0, 1, 0}, {-1, 0, 1, 0, 1, 0, 0, 1},
                            {1, 0, 1, 0, 1, 0, 1, 1}};
    dev->SetVertexShader(kLitFvf);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
  };
  // The depth pass: colour writes off, no culling.
  dev->SetRenderTarget(colour.Get(), mapSurface.Get());
  dev->BeginScene();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00FFFFFF, 1, 0);
  dev->SetTransform(D3DTS_VIEW, &lightView);
  dev->SetTransform(D3DTS_PROJECTION, &lightProjection);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTexture(0, nullptr);
  drawScene();
  dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  dev->EndScene();
  dev->SetRenderTarget(back.Get(), depth.Get());

  // The scene dimly lit, then the light pass added on top.
  Begin(dev, 0xFF101820);
  Camera(dev);
  Light sun{};
  sun.Type = D3DLIGHT_DIRECTIONAL;
  sun.Diffuse = {0.3f, 0.3f, 0.35f, 1};
  sun.Direction = {-0.3f, -1, 0.4f};
  dev->SetLight(0, &sun);
  dev->LightEnable(0, true);
  Material m{};
  m.Diffuse = {1, 1, 1, 1};
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  drawScene();

  dev->SetTexture(0, texture);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Light lamp{};
  lamp.Type = D3DLIGHT_POINT;
  lamp.Diffuse = {1, 1, 1, 0};
  lamp.Position = {0.8f, 4, -0.6f};
  lamp.Range = 100;
  lamp.Attenuation0 = 1;
  dev->SetLight(0, &lamp);
  Matrix view, viewInverse;
  dev->GetTransform(D3DTS_VIEW, &view);
  d3dx::MatrixInverse(viewInverse, nullptr, view);
  auto bias = [](float n) {
    Matrix b = d3dx::MatrixIdentity();
    b.m[0][0] = 0.5f, b.m[1][1] = -0.5f, b.m[3][0] = 0.5f + 0.5f / n, b.m[3][1] = 0.5f + 0.5f / n;
    return b;
  };
  const Matrix toLight = d3dx::MatrixMultiply(d3dx::MatrixMultiply(viewInverse, lightView), lightProjection);
  const Matrix projector = d3dx::MatrixMultiply(toLight, bias(float(kSize / 2)));
  Matrix depthBias = bias(kMap);
  const float units = float((1u << 24) - 1);
  depthBias.m[2][2] = units, depthBias.m[3][2] = -0.01f * units;
  const Matrix shadow = d3dx::MatrixMultiply(toLight, depthBias);
  dev->SetTransform(D3DTS_TEXTURE0, &projector);
  dev->SetTransform(D3DTS_TEXTURE1, &shadow);
  dev->SetTexture(1, map.Get());
  for (uint32_t stage : {0u, 1u}) {
    dev->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION | stage);
    dev->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    dev->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_NONE);
  }
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  drawScene();
  // Back to the defaults the other frames start from.
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  dev->SetTexture(0, nullptr);
  dev->SetTexture(1, nullptr);
  for (uint32_t stage : {0u, 1u}) {
    dev->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    dev->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    dev->SetTextureStageState(stage, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    dev->SetTextureStageState(stage, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  }
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  End(dev);
}

class D3D8ScenesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(os::InitVideo()); }

  fs::path RecordScenes() {
    const fs::path path = dir_ / "scenes.trace";
    std::string error;
    Direct3D* d3d = trace::RecordingDirect3D(Direct3DCreate8(D3D_SDK_VERSION), path.string(), "d3d8 scenes", error);
    EXPECT_TRUE(d3d) << error;
    if (!d3d) return path;
    os::Window* window = os::CreateWindow({.width = int(kSize), .height = int(kSize), .visible = false});
    PresentParameters params = testsupport::HeadlessPresentParams(kSize, kSize, window);
    Device* dev = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &dev),
              D3D_OK);
    if (dev) {
      {
        const Ref<Texture> texture = PatternTexture(dev);
        LitTexturedMesh(dev, texture.Get());
        BlendedImageEffect(dev, texture.Get());
        PixelShaderMaterial(dev, texture.Get());
        ColourShadowMap(dev, texture.Get());
        FogRamps(dev);
        SpecularGrid(dev);
        StencilAlphaTestAndDestinationAlpha(dev, texture.Get());
        DepthShadowMap(dev, texture.Get());
        dev->SetTexture(0, nullptr);
      }
      dev->Release();
    }
    d3d->Release();
    os::DestroyWindow(window);
    return path;
  }

  testsupport::TempDir dir_;
};

TEST_F(D3D8ScenesTest, OurFramesMatchDirect3D8sWithinTheTolerance) {
  const fs::path trace = RecordScenes();
  const std::string build = testsupport::BinaryDir().string();
  const std::string stagewright = build + "/stagewright";
  testsupport::ShellOutput run = testsupport::Shell(stagewright + " replay " + trace.string() + " -o " + (dir_ / "ours").string());
  ASSERT_EQ(run.exit, 0) << run.text;
  run = testsupport::Shell("CORVALITH_BUILD=" + build + " CORVALITH_WINEPREFIX=" + build + "/wine-prefix-tests " +
                   CORVALITH_SOURCE_DIR "/scripts/d3d8-replay.sh " + trace.string() + " -o " +
                   (dir_ / "d3d8").string() + " --quiet");
  ASSERT_EQ(run.exit, 0) << run.text;
  // The scenes drew what they should: not the clear colour where the hill or the picture is.
  const Rgb lit = ReadPng(dir_ / "d3d8" / "frame000001.png");
  ASSERT_EQ(lit.width, int(kSize));
  EXPECT_NE(lit.At(64, 80), (std::array<int, 3>{0x20, 0x30, 0x40}));
  run = testsupport::Shell(stagewright + " compare " + (dir_ / "ours").string() + " " + (dir_ / "d3d8").string() +
                   " --diff " + (dir_ / "diff").string());
  EXPECT_EQ(run.exit, 0) << run.text;
  EXPECT_EQ(LastLine(run.text).rfind("compare: 8 of 8 frames within tolerance", 0), 0u) << run.text;
  // CORVALITH_TEST_PICTURES=DIR keeps both sides' frames and the differences to look at.
  if (const char* keep = std::getenv("CORVALITH_TEST_PICTURES"))
    fs::copy(dir_.path(), fs::path(keep) / "d3d8-scenes",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace d3d8test
