// Vertex blending with several world matrices, shade modes, depth textures compared as
// shadow maps, and the program cache staying put while only constants change.
#include <cmath>

#include "platform/gfx/gl/stats.h"
#include "platform/gfx/trace/recorder.h"  // the counts are the GL device's, behind a test trace's recorder
#include "wide_target.h"

namespace gfxtest {
namespace {

using namespace gfx;

Matrix Translation(float x, float y, float z) { return Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}); }

class PipelineTest : public WideTargetTest {};

// A vertex with weights w0..w(n-1) lands at the weighted sum of its positions under
// WORLDMATRIX(0..n), the last weight being one minus the others.
TEST_F(PipelineTest, VertexBlendingWeighsTheWorldMatrices) {
  Caps caps;
  dev->GetDeviceCaps(&caps);
  EXPECT_GE(caps.MaxVertexBlendMatrices, 4u);
  const Matrix m0 = Translation(0.8f, 0, 0), m1 = Translation(-0.4f, 0, 0), m2 = Translation(0, 0.5f, 0),
               m3 = Translation(0, -0.3f, 0);
  dev->SetTransform(D3DTS_WORLDMATRIX(0), &m0);
  dev->SetTransform(D3DTS_WORLDMATRIX(1), &m1);
  dev->SetTransform(D3DTS_WORLDMATRIX(2), &m2);
  dev->SetTransform(D3DTS_WORLDMATRIX(3), &m3);
  struct Vertex1 {
    float x, y, z, w0;
    uint32_t diffuse;
  };
  // Two matrices: 0.25 x (+0.8) + 0.75 x (-0.4) = -0.1, so the quad [-0.2, 0.2] moves to [-0.3, 0.1].
  const Vertex1 quad1[4] = {{-0.2f, -0.2f, 0.5f, 0.25f, 0xFFFF0000},
                            {-0.2f, 0.2f, 0.5f, 0.25f, 0xFFFF0000},
                            {0.2f, -0.2f, 0.5f, 0.25f, 0xFFFF0000},
                            {0.2f, 0.2f, 0.5f, 0.25f, 0xFFFF0000}};
  dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  dev->SetVertexShader(D3DFVF_XYZB1 | D3DFVF_DIFFUSE);
  ClearTo(0xFF000000);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad1, sizeof(Vertex1)), D3D_OK);
  Read();
  EXPECT_TRUE(ColorNear(At(226, 240), 0xFF0000, 0));  // x = -0.29
  EXPECT_TRUE(ColorNear(At(350, 240), 0xFF0000, 0));  // x = 0.09
  EXPECT_TRUE(ColorNear(At(218, 240), 0x000000, 0));  // x = -0.32
  EXPECT_TRUE(ColorNear(At(358, 240), 0x000000, 0));  // x = 0.12

  // Blending off: WORLD alone (WORLDMATRIX(0)) moves the quad to [0.6, 1.0].
  dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  ClearTo(0xFF000000);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad1, sizeof(Vertex1)), D3D_OK);
  Read();
  EXPECT_TRUE(ColorNear(At(600, 240), 0xFF0000, 0));
  EXPECT_TRUE(ColorNear(At(320, 240), 0x000000, 0));

  // Four matrices, three weights (0.5, 0.25, 0.125; last 0.125) per vertex:
  // x offset 0.4 - 0.1 = 0.3, y offset 0.0625 - 0.0375 = 0.025.
  struct Vertex3 {
    float x, y, z, w0, w1, w2;
    uint32_t diffuse;
  };
  const Vertex3 quad3[4] = {{-0.2f, -0.2f, 0.5f, 0.5f, 0.25f, 0.125f, 0xFF00FF00},
                            {-0.2f, 0.2f, 0.5f, 0.5f, 0.25f, 0.125f, 0xFF00FF00},
                            {0.2f, -0.2f, 0.5f, 0.5f, 0.25f, 0.125f, 0xFF00FF00},
                            {0.2f, 0.2f, 0.5f, 0.5f, 0.25f, 0.125f, 0xFF00FF00}};
  dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_3WEIGHTS);
  dev->SetVertexShader(D3DFVF_XYZB3 | D3DFVF_DIFFUSE);
  ClearTo(0xFF000000);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad3, sizeof(Vertex3)), D3D_OK);
  Read();
  // x in [0.1, 0.5] -> pixels 352..480; y in [-0.175, 0.225] -> rows 186..282.
  EXPECT_TRUE(ColorNear(At(356, 190), 0x00FF00, 0));
  EXPECT_TRUE(ColorNear(At(476, 278), 0x00FF00, 0));
  EXPECT_TRUE(ColorNear(At(348, 240), 0x000000, 0));
  EXPECT_TRUE(ColorNear(At(400, 182), 0x000000, 0));
  EXPECT_TRUE(ColorNear(At(400, 286), 0x000000, 0));
}

// Normals are blended with the same weights: half a normal facing the light and half a
// normal facing away cancel out, so the vertex is unlit.
TEST_F(PipelineTest, VertexBlendingBlendsNormals) {
  struct Vertex {
    float x, y, z, w0, nx, ny, nz;
  };
  const Matrix flip = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1});
  dev->SetTransform(D3DTS_WORLDMATRIX(1), &flip);
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->LightEnable(0, true);  // the default light: white, along +z
  Material m;
  m.Diffuse = {1, 1, 1, 1};
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  dev->SetVertexShader(D3DFVF_XYZB1 | D3DFVF_NORMAL);
  for (auto [weight, expected] : {std::pair{1.0f, 0xFFFFFFu}, {0.5f, 0x000000u}, {0.75f, 0x808080u}}) {
    // Positions at z = 0 stay put under the flip of z; only the normals differ.
    const Vertex v[4] = {{-1, -1, 0, weight, 0, 0, -1},
                         {-1, 1, 0, weight, 0, 0, -1},
                         {1, -1, 0, weight, 0, 0, -1},
                         {1, 1, 0, weight, 0, 0, -1}};
    ClearTo(0xFF0000FF);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), expected, 1)) << weight;
  }
}

// Flat shading takes the first vertex of each triangle (vertex 1 for a strip's second
// triangle); Phong shades as Gouraud.
TEST_F(PipelineTest, ShadeModesOfStripsAndLists) {
  struct Vertex {
    float x, y, z;
    uint32_t diffuse;
  };
  const Vertex red = {-1, -1, 0, 0xFFFF0000}, green = {-1, 1, 0, 0xFF00FF00}, blue = {1, -1, 0, 0xFF0000FF},
               white = {1, 1, 0, 0xFFFFFFFF};
  const Vertex strip[4] = {red, green, blue, white};
  const Vertex list[6] = {red, green, blue, blue, green, white};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  struct Case {
    bool useList;
    uint32_t mode, first, second;
  } cases[] = {{false, D3DSHADE_FLAT, 0xFF0000, 0x00FF00},   {false, D3DSHADE_GOURAUD, 0x0DCA28, 0x0D45C7},
               {false, D3DSHADE_PHONG, 0x0DCA28, 0x0D45C7},  {true, D3DSHADE_FLAT, 0xFF0000, 0x0000FF},
               {true, D3DSHADE_GOURAUD, 0x0DCA28, 0x0D45C7}};
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_SHADEMODE, c.mode);
    ClearTo(0xFFFFFFFF);
    if (c.useList)
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(Vertex)), D3D_OK);
    else
      ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(Vertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(100, 100), c.first, 1)) << &c - cases;
    EXPECT_TRUE(ColorNear(At(500, 350), c.second, 1)) << &c - cases;
  }
}

class ShadowTest : public WideTargetTest {
 protected:
  // A depth texture of the given size drawn with depth = s (0 on the left, 1 on the right)
  // or with the given quads, through a colour target of the same size.
  Ref<Texture> DepthTexture(uint32_t size, Format format) {
    Ref<Texture> depth;
    EXPECT_EQ(dev->CreateTexture(size, size, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, depth.Out()), D3D_OK);
    EXPECT_EQ(dev->CreateRenderTarget(size, size, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, false, colour.Out()), D3D_OK);
    return depth;
  }
  void BeginDepth(Texture* depth) {
    Ref<Surface> level;
    depth->GetSurfaceLevel(0, level.Out());
    ASSERT_EQ(dev->SetRenderTarget(colour.Get(), level.Get()), D3D_OK);
  }
  void EndDepth() { dev->SetRenderTarget(target.Get(), nullptr); }
  void TearDown() override {
    WideTargetTest::TearDown();
    colour = nullptr;
  }
  Ref<Surface> colour;
};

// Sampling a depth texture compares the third coordinate with the stored depth: one in every
// channel where r <= depth, else zero; a projected lookup divides r by q too.
TEST_F(ShadowTest, DepthTextureComparesTheThirdCoordinate) {
  Caps caps;
  dev->GetDeviceCaps(&caps);
  ASSERT_TRUE(caps.DepthTextures);
  Ref<Direct3D> d3d;
  dev->GetDirect3D(d3d.Out());
  for (Format format : {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE,
                                     format),
              D3D_OK);
    Ref<Texture> depth = DepthTexture(256, format);
    BeginDepth(depth.Get());
    dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
    dev->SetRenderState(D3DRS_ZENABLE, 1);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    struct Flat {
      float x, y, z;
    };
    const Flat ramp[4] = {{-1, -1, 0}, {-1, 1, 0}, {1, -1, 1}, {1, 1, 1}};
    dev->SetVertexShader(D3DFVF_XYZ);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp, sizeof(Flat)), D3D_OK);
    EndDepth();
    dev->SetRenderState(D3DRS_ZENABLE, 0);

    // s = x / 640, t = r = 1 at the top and 0 at the bottom; the fixed-function defaults
    // modulate the texture with white diffuse and take alpha from the texture.
    struct Vertex {
      float x, y, z;
      float s0, t0, r0;
      float s1, t1, r1, q1;
    };
    const Vertex v[4] = {{-1, -1, 0, 0, 0, 0, 0, 0, 0, 1},
                         {-1, 1, 0, 0, 1, 1, 0, 1, 1, 0},
                         {1, -1, 0, 1, 0, 0, 1, 0, 0, 1},
                         {1, 1, 0, 1, 1, 1, 1, 1, 1, 0}};
    dev->SetTexture(0, depth.Get());
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE4(1));
    ClearTo(0xFF808080);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    Read();
    const std::pair<int, int> dark[] = {{400, 60}, {80, 300}, {80, 180}, {240, 60}};
    const std::pair<int, int> lit[] = {{560, 180}, {560, 300}, {400, 420}, {240, 420}};
    for (auto [x, y] : dark) EXPECT_TRUE(ColorNear(At(x, y), 0x00000000, 0, true)) << x << "," << y;
    for (auto [x, y] : lit) EXPECT_TRUE(ColorNear(At(x, y), 0xFFFFFFFF, 0, true)) << x << "," << y;

    // The same through the second set, projected: (s, t, r) / q with q = 1 - t, so the
    // divided r exceeds the stored depth wherever r = t > 0 meets a depth below r / q.
    dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    ClearTo(0xFF808080);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    Read();
    // Row 360: t = 0.25, q = 0.75: s / q against r / q = 1/3, so columns with s / 0.75 >= 1/3.
    EXPECT_TRUE(ColorNear(At(80, 360), 0x00000000, 0, true));    // s = 0.125 -> 0.167 < 0.333
    EXPECT_TRUE(ColorNear(At(240, 360), 0xFFFFFFFF, 0, true));   // s = 0.375 -> 0.5 >= 0.333
    dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    dev->SetTexture(0, nullptr);
    colour = nullptr;
  }
}

// Under a linear filter a depth comparison weighs the four nearest texels' results
// bilinearly (a hardware shadow map's filtering); under a point filter it takes the nearest.
// GL leaves what a driver's own filtered comparison does to the driver (softpipe compares
// the nearest texel alone), so this also runs on softpipe (ctest platform_gfx_softpipe).
TEST_F(ShadowTest, LinearFilteringWeighsTheFourNearestComparisons) {
  Ref<Texture> depth = DepthTexture(4, D3DFMT_D24S8);
  BeginDepth(depth.Get());
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  struct Flat {
    float x, y, z;
  };
  const Flat left[4] = {{-1, -1, 0}, {-1, 1, 0}, {0, -1, 0}, {0, 1, 0}};  // texels 0 and 1 at depth 0
  dev->SetVertexShader(D3DFVF_XYZ);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, left, sizeof(Flat)), D3D_OK);
  EndDepth();
  dev->SetRenderState(D3DRS_ZENABLE, 0);

  // s runs 0 to 1 across the target, r = 0.5: texels 0 and 1 fail (0), 2 and 3 pass (1).
  struct Vertex {
    float x, y, z, s, t, r;
  };
  const Vertex quad[4] = {{-1, -1, 0, 0, 0.5f, 0.5f}, {-1, 1, 0, 0, 0.5f, 0.5f}, {1, -1, 0, 1, 0.5f, 0.5f},
                          {1, 1, 0, 1, 0.5f, 0.5f}};
  dev->SetTexture(0, depth.Get());
  dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  struct Probe {
    int x;
    uint32_t linear, point;
  };
  // At pixel x, s = (x + 0.5) / 640 and the weight of texel 2 is fract(4 s - 0.5).
  const Probe probes[] = {{200, 0x000000, 0x000000}, {280, 0x404040, 0x000000}, {320, 0x808080, 0xFFFFFF},
                          {360, 0xC0C0C0, 0xFFFFFF}, {440, 0xFFFFFF, 0xFFFFFF}};
  for (bool linear : {true, false}) {
    const uint32_t filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    dev->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
    dev->SetTextureStageState(0, D3DTSS_MINFILTER, filter);
    ClearTo(0xFF0000FF);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    Read();
    for (const Probe& p : probes)
      EXPECT_TRUE(ColorNear(At(p.x, 240), linear ? p.linear : p.point, 3))
          << (linear ? "linear" : "point") << " at x " << p.x << ": " << std::hex << At(p.x, 240);
  }
  dev->SetTexture(0, nullptr);
}

// A shadow map as the scene renderer builds it: an occluder over the left half of a receiver,
// both drawn into the depth map from the light; the receiver then looks the map up through
// camera-space positions and a projected shadow matrix. The matrix either scales depth to the
// format's integer range (with the bias in those units) or keeps it in 0..1.
TEST_F(ShadowTest, OccluderShadowsOneSideOfTheReceiver) {
  Ref<Texture> depth = DepthTexture(128, D3DFMT_D24S8);
  BeginDepth(depth.Get());
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
  dev->SetRenderState(D3DRS_ZENABLE, 1);
  struct Flat {
    float x, y, z;
  };
  const Flat receiver[4] = {{-1, -1, 0.6f}, {-1, 1, 0.6f}, {1, -1, 0.6f}, {1, 1, 0.6f}};
  const Flat occluder[4] = {{-1, -1, 0.3f}, {-1, 1, 0.3f}, {0, -1, 0.3f}, {0, 1, 0.3f}};
  dev->SetVertexShader(D3DFVF_XYZ);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, receiver, sizeof(Flat)), D3D_OK);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, occluder, sizeof(Flat)), D3D_OK);
  EndDepth();
  dev->SetRenderState(D3DRS_ZENABLE, 0);

  dev->SetTexture(0, depth.Get());
  dev->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
  const float half = 0.5f + 0.5f / 128;
  for (float range : {16777215.0f, 1.0f}) {
    // Light and camera share view and projection (identity); the matrix is doubled so that
    // q = 2 and the projection has something to divide.
    Matrix shadow = Rows({0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, range, 0, half, half, -0.001f * range, 1});
    for (auto& row : shadow.m)
      for (float& value : row) value *= 2;
    dev->SetTransform(D3DTS_TEXTURE0, &shadow);
    ClearTo(0xFF0000FF);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, receiver, sizeof(Flat)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(160, 240), 0x000000, 0)) << range;
    EXPECT_TRUE(ColorNear(At(300, 100), 0x000000, 0)) << range;
    EXPECT_TRUE(ColorNear(At(480, 240), 0xFFFFFF, 0)) << range;
    EXPECT_TRUE(ColorNear(At(340, 400), 0xFFFFFF, 0)) << range;
  }
  dev->SetTexture(0, nullptr);
}

// A frame that changes only constants (matrices, lights, material, fog, texture factor)
// between draws generates no program after the first draw of each state combination.
TEST_F(PipelineTest, ConstantChangesReuseTheGeneratedProgram) {
  dev->SetRenderState(D3DRS_LIGHTING, 1);
  dev->SetRenderState(D3DRS_FOGENABLE, 1);
  dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev->LightEnable(0, true);
  dev->LightEnable(1, true);
  struct NVertex {
    float x, y, z, nx, ny, nz;
  };
  const NVertex v[3] = {{-1, -1, 0.5f, 0, 0, -1}, {-1, 1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(NVertex)), D3D_OK);
  const size_t programs = gl::GeneratedProgramCount(trace::InnerDevice(dev));
  ASSERT_GT(programs, 0u);
  for (int i = 0; i < 100; ++i) {
    const Matrix world = Translation(0.01f * float(i), 0, 0);
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetTransform(D3DTS_VIEW, &world);
    Light light;
    light.Type = i % 2 ? D3DLIGHT_POINT : D3DLIGHT_SPOT;  // the kind is a constant too
    light.Diffuse = {float(i) / 100, 1, 1, 1};
    light.Range = 10, light.Attenuation0 = 1, light.Phi = 1, light.Theta = 0.5f;
    dev->SetLight(i % 2, &light);
    Material m;
    m.Diffuse = {1, float(i) / 100, 0, 1};
    dev->SetMaterial(&m);
    dev->SetRenderState(D3DRS_FOGSTART, FloatToState(float(i) / 100));
    dev->SetRenderState(D3DRS_AMBIENT, uint32_t(i));
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, uint32_t(i) * 0x010101u);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(NVertex)), D3D_OK);
  }
  EXPECT_EQ(gl::GeneratedProgramCount(trace::InnerDevice(dev)), programs);
}

}  // namespace
}  // namespace gfxtest

namespace gfxtest {
namespace {

using namespace gfx;

// The profile's counters: draws, program switches (only when the program changes), and the
// fragments shaded, which follow the covered area and stop when counting stops. The
// rasterizer counts in blocks where an edge crosses one, so a rectangle counts at least its
// pixels and less than twice as many.
TEST_F(DeviceTest, CountsFollowDrawsProgramsAndCoveredPixels) {
  ASSERT_TRUE(gl::CountFragments(trace::InnerDevice(dev), true));
  const gl::DeviceCounts start = gl::Counts(trace::InnerDevice(dev));
  dev->SetVertexShader(kTLFvf);
  ASSERT_EQ(DrawRect(0, 0, kSize, kSize, 0xFF808080u), D3D_OK);
  ASSERT_EQ(DrawRect(0, 0, kSize / 2, kSize / 4, 0xFF808080u), D3D_OK);  // the same program again
  const gl::DeviceCounts same = gl::Counts(trace::InnerDevice(dev));
  EXPECT_EQ(same.draws - start.draws, 2u);
  EXPECT_LE(same.programSwitches - start.programSwitches, 1u);
  const uint64_t full = kSize * kSize + kSize * kSize / 8;
  EXPECT_GE(same.fragments - start.fragments, full);
  EXPECT_LT(same.fragments - start.fragments, 2 * full);

  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);  // another program
  ASSERT_EQ(DrawRect(0, 0, kSize / 4, kSize / 4, 0xFF808080u), D3D_OK);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 0);  // and back
  ASSERT_EQ(DrawRect(0, 0, kSize / 4, kSize / 4, 0xFF808080u), D3D_OK);
  const gl::DeviceCounts switched = gl::Counts(trace::InnerDevice(dev));
  EXPECT_EQ(switched.programSwitches - same.programSwitches, 2u);
  const uint64_t covered = 2 * kSize * kSize / 16;
  EXPECT_GE(switched.fragments - same.fragments, covered);
  EXPECT_LT(switched.fragments - same.fragments, 2 * covered);

  ASSERT_TRUE(gl::CountFragments(trace::InnerDevice(dev), false));
  ASSERT_EQ(DrawRect(0, 0, kSize, kSize, 0xFF808080u), D3D_OK);
  EXPECT_EQ(gl::Counts(trace::InnerDevice(dev)).fragments, 0u);  // not counting
}

}  // namespace
}  // namespace gfxtest
