// Texture coordinates of the vertex pipeline: TEXCOORDINDEX remapping, camera-space
// generation (position, normal, reflection vector), texture transforms with COUNTn and
// PROJECTED, sphere maps and reflection lookups into a cube map.
#include <cmath>

#include "wide_target.h"

namespace gfxtest {
namespace {

using namespace gfx;

class TexCoordTest : public WideTargetTest {
 protected:
  void SetUp() override {
    WideTargetTest::SetUp();
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  // 256 x 256 texture whose texel (i, j) is red i, green j: a point-sampled lookup turns a
  // coordinate c in [0, 1] into the level floor(256 c), so coordinates can be read back.
  Ref<Texture> CoordinateTexture() {
    Ref<Texture> t;
    dev->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out());
    LockedRect l;
    t->LockRect(0, &l, nullptr, 0);
    for (uint32_t j = 0; j < 256; ++j)
      for (uint32_t i = 0; i < 256; ++i)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + j * l.Pitch)[i] = 0xFF000000u | i << 16 | j << 8;
    t->UnlockRect(0);
    return t;
  }
  static uint32_t Level(double c) { return uint32_t(std::clamp(std::floor(c * 256.0), 0.0, 255.0)); }
  static uint32_t Coordinates(double u, double v) { return Level(u) << 16 | Level(v) << 8; }
  Ref<Texture> Texture2x2(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    Ref<Texture> t;
    dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.Out());
    LockedRect l;
    t->LockRect(0, &l, nullptr, 0);
    auto* row0 = static_cast<uint32_t*>(l.pBits);
    auto* row1 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(l.pBits) + l.Pitch);
    row0[0] = a, row0[1] = b, row1[0] = c, row1[1] = d;
    t->UnlockRect(0);
    return t;
  }
};

struct NVertex {
  float x, y, z, nx, ny, nz;
};

// Camera-space position, normal (not normalised) and reflection vector, per vertex and
// interpolated; read back through the coordinate texture, x and y first, then z by a
// texture matrix that moves z into u.
TEST_F(TexCoordTest, CameraSpaceGeneration) {
  Ref<Texture> lookup = CoordinateTexture();
  dev->SetTexture(0, lookup.Get());
  const Matrix shift = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.2f, 0.2f, 0, 1});
  dev->SetTransform(D3DTS_WORLD, &shift);
  dev->SetTransform(D3DTS_VIEW, &shift);
  const NVertex v[3] = {{2, -2, 0.1f, 0.8f, 0, 0.7f}, {-2, -2, 0.1f, 0.8f, 0, 0.7f}, {0, 2, 0.1f, 0.8f, 0, 0.7f}};
  const Matrix zToU = Rows({0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    uint32_t index;
    double x, y, z;
  } cases[] = {{D3DTSS_TCI_CAMERASPACEPOSITION, 0, 0, 0.1},
               {D3DTSS_TCI_CAMERASPACENORMAL, 0.8, 0, 0.7},
               {D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, 0, 0, 0.0588}};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  for (const Case& c : cases) {
    dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.index);
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    ClearTo(0xFFFFFFFF);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(NVertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), Coordinates(c.x, c.y), 1)) << std::hex << c.index;
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    dev->SetTransform(D3DTS_TEXTURE0, &zToU);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(NVertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), Coordinates(c.z, c.x), 1)) << std::hex << c.index;
  }
}

// TEXCOORDINDEX picks the set per stage, and the texture matrix belongs to the stage, not
// to the set it reads. Two-component sets are transformed as (u, v, 1, 0).
TEST_F(TexCoordTest, CoordinateIndexAndTheStagesMatrix) {
  Ref<Texture> a = Texture2x2(0xFF000000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF);
  Ref<Texture> b = Texture2x2(0xFF000000, 0xFF0000FF, 0xFFFF0000, 0xFFFF00FF);
  dev->SetTexture(0, a.Get());
  dev->SetTexture(1, b.Get());
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  struct Vertex {
    float x, y, z, u0, v0, u1, v1, u2, v2;
  };
  const Vertex v[4] = {{-1, 1, 0, 0, 0, 0, 1, 1, 0},
                       {1, 1, 0, 1, 0, 1, 1, 0, 0},
                       {-1, -1, 0, 0, 1, 0, 0, 1, 1},
                       {1, -1, 0, 1, 1, 1, 0, 0, 1}};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX3);
  auto pass = [&](uint32_t ul, uint32_t ur, uint32_t ll, uint32_t lr) {
    ClearTo(0xFFFFFF00);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(160, 120), ul, 2));
    EXPECT_TRUE(ColorNear(At(480, 120), ur, 2));
    EXPECT_TRUE(ColorNear(At(160, 360), ll, 2));
    EXPECT_TRUE(ColorNear(At(480, 360), lr, 2));
  };
  pass(0x0000FF, 0x00FFFF, 0xFF0000, 0xFFFFFF);
  const Matrix onlyU = Rows({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  dev->SetTransform(D3DTS_TEXTURE1, &onlyU);
  dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  pass(0x0000FF, 0x00FFFF, 0x000000, 0x00FFFF);
  dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 2);
  pass(0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00);
}

// Sphere mapping as the scene materials set it up: camera-space normals through the matrix
// (0.5, 0, 0, 0), (0, -0.5, 0, 0), (0, 0, 1, 0), (0.5, 0.5, 0, 1); the view matrix turns the
// normals, the world matrix places them.
TEST_F(TexCoordTest, SphereMapFromCameraSpaceNormals) {
  Ref<Texture> lookup = CoordinateTexture();
  dev->SetTexture(0, lookup.Get());
  const Matrix sphere = Rows({0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1});
  dev->SetTransform(D3DTS_TEXTURE0, &sphere);
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  const Matrix rotateZ90 = Rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  struct Case {
    Matrix view;
    float nx, ny, nz;
    double u, v;
  } cases[] = {{Identity(), 0, 0, -1, 0.5, 0.5},
               {Identity(), 0.6f, 0.3f, -0.74f, 0.8, 0.35},
               {rotateZ90, 0.6f, 0, -0.8f, 0.5, 0.2}};
  for (const Case& c : cases) {
    dev->SetTransform(D3DTS_VIEW, &c.view);
    const NVertex v[4] = {{-2, -2, 0.5f, c.nx, c.ny, c.nz},
                          {-2, 2, 0.5f, c.nx, c.ny, c.nz},
                          {2, -2, 0.5f, c.nx, c.ny, c.nz},
                          {2, 2, 0.5f, c.nx, c.ny, c.nz}};
    ClearTo(0xFF0000FF);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(NVertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), Coordinates(c.u, c.v), 1)) << &c - cases;
  }
}

// A projected texture: camera-space positions through a projector matrix with COUNT3 and
// PROJECTED are divided by the third component per pixel, not per vertex.
TEST_F(TexCoordTest, ProjectedTextureDividesPerPixel) {
  Ref<Texture> lookup = CoordinateTexture();
  dev->SetTexture(0, lookup.Get());
  const Matrix projector = Rows({0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0.5f, 0.5f, 1, 0, 0, 0, 0, 1});
  dev->SetTransform(D3DTS_TEXTURE0, &projector);
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  // A plane whose depth runs from 1 on the left to 3 on the right; the projection only
  // scales depth into the clip range.
  const Matrix depthScale = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1});
  dev->SetTransform(D3DTS_PROJECTION, &depthScale);
  const NVertex v[4] = {{-1, -1, 1, 0, 0, -1}, {-1, 1, 1, 0, 0, -1}, {1, -1, 3, 0, 0, -1}, {1, 1, 3, 0, 0, -1}};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  ClearTo(0xFF0000FF);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(NVertex)), D3D_OK);
  Read();
  for (auto [px, py] : {std::pair{320, 240}, {480, 120}, {100, 400}, {600, 30}}) {
    const double x = px / 320.0 - 1, y = 1 - py / 240.0, z = 2 + x;
    EXPECT_TRUE(ColorNear(At(px, py), Coordinates(0.5 * x / z + 0.5, -0.5 * y / z + 0.5), 1)) << px << "," << py;
  }
}

// A cube map whose faces were drawn into one by one, sampled by camera-space reflection
// vectors (COUNT3, identity matrix, as the mirror materials set it up).
TEST_F(TexCoordTest, ReflectionVectorLooksUpTheCubeMap) {
  Ref<CubeTexture> cube;
  ASSERT_EQ(dev->CreateCubeTexture(16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, cube.Out()),
            D3D_OK);
  const uint32_t colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (uint32_t face = 0; face < 6; ++face) {
    Ref<Surface> surface;
    ASSERT_EQ(cube->GetCubeMapSurface(CubeFace(face), 0, surface.Out()), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(surface.Get(), nullptr), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    dev->SetTexture(0, nullptr);
    ASSERT_EQ(DrawRect(0, 0, 16, 16, colours[face]), D3D_OK);
  }
  dev->SetRenderTarget(target.Get(), nullptr);
  dev->SetTexture(0, cube.Get());
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  // At the centre the eye looks along +z; the normal decides the reflected direction.
  const float h = std::sqrt(0.5f);
  struct Case {
    float nx, ny, nz;
    uint32_t face;
  } cases[] = {{0, 0, -1, D3DCUBEMAP_FACE_NEGATIVE_Z},
               {h, 0, -h, D3DCUBEMAP_FACE_POSITIVE_X},
               {-h, 0, -h, D3DCUBEMAP_FACE_NEGATIVE_X},
               {0, h, -h, D3DCUBEMAP_FACE_POSITIVE_Y},
               {0, -h, -h, D3DCUBEMAP_FACE_NEGATIVE_Y}};
  for (const Case& c : cases) {
    const NVertex v[4] = {{-1, -1, 0.5f, c.nx, c.ny, c.nz},
                          {-1, 1, 0.5f, c.nx, c.ny, c.nz},
                          {1, -1, 0.5f, c.nx, c.ny, c.nz},
                          {1, 1, 0.5f, c.nx, c.ny, c.nz}};
    ClearTo(0xFF000000);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(NVertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), colours[c.face] & 0xFFFFFF, 0)) << "face " << c.face;
  }
  dev->SetTexture(0, nullptr);
  cube = nullptr;
}

}  // namespace
}  // namespace gfxtest
