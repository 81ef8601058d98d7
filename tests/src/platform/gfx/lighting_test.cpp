// Fixed-function lighting: light kinds with attenuation, range and cone, specular with and
// without a local viewer, the default light, normal transformation, material colour sources.
#include <cmath>

#include "support/target_grid.h"
#include "wide_target.h"

namespace gfxtest {
namespace {

using namespace gfx;

constexpr float kPi = 3.14159265358979f;

struct NVertex {
  float x, y, z, nx, ny, nz;
};

class LightingTest : public WideTargetTest {
 protected:
  void SetUp() override {
    WideTargetTest::SetUp();
    dev->SetRenderState(D3DRS_LIGHTING, 1);
  }
  // The whole target as a 5 x 5 vertex grid at depth z, every normal (0, 0, -1).
  void DrawGrid(float z) {
    testsupport::GridVertex v[25];
    uint16_t indices[96];
    testsupport::TargetGrid(z, v, indices);
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 25, 32, indices, D3DFMT_INDEX16, v, sizeof(v[0])),
              D3D_OK);
  }
};

Light SpecularOnly(uint32_t type) {
  Light l;
  l.Type = type;
  l.Specular = {1, 1, 1, 1};
  l.Range = 100;
  l.Attenuation2 = 1;
  l.Direction = {0, 0, 1};
  return l;
}

// Specular highlights of every light kind, with and without a local viewer and with power 0:
// the 3 x 3 grid of probes sits on grid vertices, so the values are the per-vertex results.
TEST_F(LightingTest, SpecularTermOfEachLightKind) {
  Light directional = SpecularOnly(D3DLIGHT_DIRECTIONAL);
  Light point = SpecularOnly(D3DLIGHT_POINT);
  Light spot = SpecularOnly(D3DLIGHT_SPOT);
  spot.Falloff = 1, spot.Theta = kPi / 12, spot.Phi = kPi / 3;
  Light pointRange = point;
  pointRange.Range = 1.2f;
  Light pointSide = point;
  pointSide.Position = {-1.1f, 0, 1.1f};
  struct Case {
    const Light* light;
    bool localViewer;
    float power;
    uint32_t corner, edge, centre;
  } cases[] = {
      {&directional, false, 30, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {&directional, true, 30, 0x3C3C3C, 0x717171, 0xFFFFFF},
      {&point, false, 30, 0x282828, 0x5A5A5A, 0xFFFFFF},       {&point, true, 30, 0x000000, 0x070707, 0xFFFFFF},
      {&spot, false, 30, 0x000000, 0x141414, 0xFFFFFF},        {&spot, true, 30, 0x000000, 0x020202, 0xFFFFFF},
      {&pointRange, false, 30, 0x000000, 0x5A5A5A, 0xFFFFFF},  {&pointSide, true, 0, 0x000000, 0x000000, 0x000000},
      {&directional, false, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF},  {&directional, true, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
      {&point, false, 0, 0xAAAAAA, 0xCCCCCC, 0xFFFFFF},        {&point, true, 0, 0xAAAAAA, 0xCCCCCC, 0xFFFFFF},
      {&spot, false, 0, 0x000000, 0x2E2E2E, 0xFFFFFF},         {&spot, true, 0, 0x000000, 0x2E2E2E, 0xFFFFFF},
      {&pointRange, false, 0, 0x000000, 0xCCCCCC, 0xFFFFFF},
  };
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  dev->LightEnable(0, true);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    Material m;
    m.Specular = {1, 1, 1, 1};
    m.Power = c.power;
    dev->SetMaterial(&m);
    dev->SetLight(0, c.light);
    dev->SetRenderState(D3DRS_LOCALVIEWER, c.localViewer);
    ClearTo(0xFF00FF00);
    DrawGrid(1.0f);
    Read();
    for (auto [x, y] : {std::pair{160, 120}, {480, 120}, {160, 360}, {480, 360}})
      EXPECT_TRUE(ColorNear(At(x, y), c.corner, 1)) << x << "," << y;
    for (auto [x, y] : {std::pair{320, 120}, {160, 240}, {480, 240}, {320, 360}})
      EXPECT_TRUE(ColorNear(At(x, y), c.edge, 1)) << x << "," << y;
    EXPECT_TRUE(ColorNear(At(320, 240), c.centre, 1));
  }
}

// Diffuse probes worked out from the lighting formulas on a plane at z = 1 facing the viewer:
// a point light with attenuation 1 / (a0 + a1 d + a2 d^2), a spot light's cone, a directional
// light, and the light's ambient term scaled like its diffuse term.
TEST_F(LightingTest, DiffuseAttenuationConeAndAmbient) {
  Material m;
  m.Diffuse = {1, 1, 1, 1};
  m.Ambient = {1, 1, 1, 1};
  dev->SetMaterial(&m);
  dev->LightEnable(0, true);
  const auto level = [](double v) { return uint32_t(std::min(255.0, std::floor(v * 255.0 + 0.5))); };
  const auto grey = [&](double v) { return level(v) * 0x010101u; };

  // Point light 0.5 in front of the plane's centre: at a vertex at distance d from the
  // light's foot, N.L = 0.5 / sqrt(0.25 + d^2) and the attenuation is 1 / (0.5 + 1 * dist).
  Light point;
  point.Type = D3DLIGHT_POINT;
  point.Diffuse = {1, 1, 1, 1};
  point.Position = {0, 0, 0.5f};
  point.Range = 100;
  point.Attenuation0 = 0.5f;
  point.Attenuation1 = 1.0f;
  dev->SetLight(0, &point);
  ClearTo(0xFF00FF00);
  DrawGrid(1.0f);
  Read();
  auto pointValue = [](double d) {
    const double dist = std::sqrt(0.25 + d * d);
    return (0.5 / dist) / (0.5 + dist);
  };
  EXPECT_TRUE(ColorNear(At(320, 240), grey(pointValue(0)), 1));
  EXPECT_TRUE(ColorNear(At(480, 240), grey(pointValue(0.5)), 1));
  EXPECT_TRUE(ColorNear(At(480, 360), grey(pointValue(std::sqrt(0.5))), 1));

  // Spot light at the origin along +z: theta 40 degrees, phi 100 degrees, falloff 2. The
  // centre is inside the inner cone, (0.5, 0) between the cones, (1, 1) outside the outer one.
  Light spot = point;
  spot.Type = D3DLIGHT_SPOT;
  spot.Position = {0, 0, 0};
  spot.Direction = {0, 0, 2};  // not normalised on purpose
  spot.Attenuation0 = 1, spot.Attenuation1 = 0;
  spot.Theta = 40 * kPi / 180, spot.Phi = 100 * kPi / 180, spot.Falloff = 2;
  dev->SetLight(0, &spot);
  ClearTo(0xFF00FF00);
  DrawGrid(1.0f);
  Read();
  const double cosTheta = std::cos(20 * kPi / 180), cosPhi = std::cos(50 * kPi / 180);
  const double rho = 1 / std::sqrt(1.25);  // also N.L at (0.5, 0)
  const double between = std::pow((rho - cosTheta < 0 ? (rho - cosPhi) / (cosTheta - cosPhi) : 1.0), 2.0) * rho;
  EXPECT_TRUE(ColorNear(At(320, 240), 0xFFFFFF, 1));
  EXPECT_TRUE(ColorNear(At(480, 240), grey(between), 1));
  EXPECT_TRUE(ColorNear(At(640 - 1, 0), 0x000000, 1));
  EXPECT_TRUE(ColorNear(At(0, 480 - 1), 0x000000, 1));

  // Directional light at 60 degrees to the normal, with an ambient colour: 0.5 diffuse plus
  // the ambient (0.25, 0, 0) of the light itself.
  Light directional;
  directional.Type = D3DLIGHT_DIRECTIONAL;
  directional.Diffuse = {1, 1, 1, 1};
  directional.Ambient = {0.25f, 0, 0, 0};
  directional.Direction = {0, std::sin(60 * kPi / 180), std::cos(60 * kPi / 180)};
  dev->SetLight(0, &directional);
  ClearTo(0xFF00FF00);
  DrawGrid(1.0f);
  Read();
  EXPECT_TRUE(ColorNear(At(320, 240), (level(0.75) << 16) | (level(0.5) << 8) | level(0.5), 1));

  // A light beyond its range contributes nothing, ambient included.
  point.Range = 0.4f;
  point.Ambient = {1, 1, 1, 1};
  dev->SetLight(0, &point);
  ClearTo(0xFF00FF00);
  DrawGrid(1.0f);
  Read();
  EXPECT_TRUE(ColorNear(At(320, 240), 0x000000, 1));
  EXPECT_EQ(dev->LightEnable(0, false), D3D_OK);
}

struct CVertex {
  float x, y, z;
  float nx, ny, nz;
  uint32_t diffuse;
};

void FullQuad(Device* dev, float z, float nx, float ny, float nz, uint32_t diffuse) {
  const CVertex v[4] = {{-1, -1, z, nx, ny, nz, diffuse},
                        {-1, 1, z, nx, ny, nz, diffuse},
                        {1, -1, z, nx, ny, nz, diffuse},
                        {1, 1, z, nx, ny, nz, diffuse}};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(CVertex)), D3D_OK);
}

// Lit geometry without lights is black; LightEnable of a never-set light gives the default
// light; normals go through the inverse transpose, which a singular world matrix replaces
// with itself and which turns a non-affine world matrix's normals to nothing.
TEST_F(LightingTest, DefaultLightAndWorldMatrixEdgeCases) {
  ClearTo(0xFFFFFFFF);
  FullQuad(dev, 0.1f, 1, 1, 1, 0xFFFFFF00);
  Read();
  EXPECT_TRUE(ColorNear(At(320, 240), 0x000000, 0));

  dev->LightEnable(0, true);
  struct Case {
    Matrix world;
    float lo, hi, z;  // quad corners in x and y, depth
    float nx, nz;
    uint32_t expected;
  } cases[] = {
      {Identity(), -1, 1, 0, 0, -1, 0x0000FF},
      {Rows({1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0.5f, 1}), -1, 1, 0, 0, -1, 0x0000FF},
      {Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 10, 10, 10, 0}), -11, -9, -10, 0, -1, 0x000000},
  };
  for (const Case& c : cases) {
    dev->SetTransform(D3DTS_WORLD, &c.world);
    ClearTo(0xFFFFFFFF);
    const CVertex v[4] = {{c.lo, c.lo, c.z, c.nx, 0, c.nz, 0xFF0000FF},
                          {c.lo, c.hi, c.z, c.nx, 0, c.nz, 0xFF0000FF},
                          {c.hi, c.lo, c.z, c.nx, 0, c.nz, 0xFF0000FF},
                          {c.hi, c.hi, c.z, c.nx, 0, c.nz, 0xFF0000FF}};
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(CVertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), c.expected, 0)) << &c - cases;
  }
  // Rotation about y and translation: the quad in the plane x = -10 faces the light.
  const Matrix rotate = Rows({0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 10, 10, 10, 1});
  dev->SetTransform(D3DTS_WORLD, &rotate);
  ClearTo(0xFFFFFFFF);
  const CVertex v[4] = {{-10, -11, 11, -1, 0, 0, 0xFF0000FF},
                        {-10, -9, 11, -1, 0, 0, 0xFF0000FF},
                        {-10, -11, 9, -1, 0, 0, 0xFF0000FF},
                        {-10, -9, 9, -1, 0, 0, 0xFF0000FF}};
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(CVertex)), D3D_OK);
  Read();
  EXPECT_TRUE(ColorNear(At(320, 240), 0x0000FF, 0));
}

// Lights live in world space and move with the view matrix only; a spot light at a high
// index with linear attenuation; normals scaled by the world matrix are not renormalised.
TEST_F(LightingTest, LightsAreTransformedByTheViewMatrix) {
  struct Vertex {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse, specular;
  };
  Light light;
  light.Type = D3DLIGHT_SPOT;
  light.Diffuse = light.Specular = {1, 1, 1, 1};
  light.Position = {2, -2, 2};
  light.Direction = {1, 1, -0.5f};
  light.Range = 1000, light.Falloff = 1, light.Attenuation1 = 0.1f;
  light.Theta = 1, light.Phi = 3;
  Material m;
  m.Power = 1;
  dev->SetMaterial(&m);
  dev->SetLight(123, &light);
  dev->LightEnable(123, true);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
  const Matrix world = Rows({0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0.2f, 0, 1});
  dev->SetTransform(D3DTS_WORLD, &world);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  struct Pass {
    Matrix view;
    float shift;
    uint32_t expected[4];
  } passes[] = {{Identity(), 0, {0x939100, 0x040400, 0xB5A600, 0xEAFB00}},
                {Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1}), -1, {0x1D1C00, 0, 0x3F3D00, 0}}};
  for (const Pass& p : passes) {
    dev->SetTransform(D3DTS_VIEW, &p.view);
    ClearTo(0xFF000000);
    const Vertex v[3] = {{2 + p.shift, -2 + p.shift, 0.5f, -0.3f, -0.4f, 0.4f, 0x00FF0000, 0x0000FF00},
                         {-2 + p.shift, -2 + p.shift, 0.5f, -1, 0.4f, 0.4f, 0x00FF0000, 0x0000FF00},
                         {0 + p.shift, 2 + p.shift, 0.5f, 0, -0.4f, 0.4f, 0x00FF0000, 0x0000FF00}};
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex)), D3D_OK);
    Read();
    int i = 0;
    for (auto [x, y] : {std::pair{320, 240}, {10, 430}, {320, 10}, {630, 430}})
      EXPECT_TRUE(ColorNear(At(x, y), p.expected[i++], 1)) << x << "," << y << " shift " << p.shift;
  }
}

// COLORVERTEX and the material sources: a source naming a colour the vertex lacks falls
// back to the material; result = ambient source x global ambient + emissive source.
TEST_F(LightingTest, MaterialColourSources) {
  struct Vertex {
    float x, y, z;
    uint32_t first, second;
  };
  const Vertex v[4] = {{-1, -1, 0, 0xFFFF0000, 0xFF00FF00},
                       {-1, 1, 0, 0xFFFF0000, 0xFF00FF00},
                       {1, -1, 0, 0xFFFF0000, 0xFF00FF00},
                       {1, 1, 0, 0xFFFF0000, 0xFF00FF00}};
  Material m;
  m.Ambient = {0, 0, 0.5f, 0};
  m.Emissive = {0, 0, 0.25f, 0};
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  const uint32_t both = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;
  const uint32_t specular = D3DFVF_XYZ | D3DFVF_SPECULAR, diffuse = D3DFVF_XYZ | D3DFVF_DIFFUSE;
  struct Case {
    uint32_t fvf, colorVertex, ambient, emissive, expected;
  } cases[] = {
      {both, 0, D3DMCS_COLOR1, D3DMCS_COLOR2, 0x0000C0},       {both, 1, D3DMCS_COLOR1, D3DMCS_COLOR2, 0xFFFF00},
      {both, 1, D3DMCS_MATERIAL, D3DMCS_COLOR2, 0x00FF80},     {both, 1, D3DMCS_COLOR1, D3DMCS_MATERIAL, 0xFF0040},
      {both, 1, D3DMCS_COLOR1, D3DMCS_COLOR1, 0xFF0000},       {both, 1, D3DMCS_COLOR2, D3DMCS_COLOR2, 0x00FF00},
      {specular, 1, D3DMCS_COLOR1, D3DMCS_COLOR2, 0xFF0080},   {specular, 1, D3DMCS_COLOR1, D3DMCS_MATERIAL, 0x0000C0},
      {specular, 1, D3DMCS_MATERIAL, D3DMCS_COLOR2, 0xFF0080}, {diffuse, 1, D3DMCS_COLOR1, D3DMCS_COLOR2, 0xFF0040},
      {diffuse, 1, D3DMCS_COLOR1, D3DMCS_MATERIAL, 0xFF0040},  {diffuse, 1, D3DMCS_COLOR2, D3DMCS_MATERIAL, 0x0000C0},
      {D3DFVF_XYZ, 1, D3DMCS_COLOR1, D3DMCS_COLOR2, 0x0000C0},
  };
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_COLORVERTEX, c.colorVertex);
    dev->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, c.ambient);
    dev->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, c.emissive);
    dev->SetVertexShader(c.fvf);
    ClearTo(0x77777777);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), c.expected, 1)) << "case " << &c - cases;
  }
}

// With SPECULARENABLE off lighting computes no specular light: neither the colour after the
// stages nor a stage reading the specular colour, nor a pixel shader reading v1, sees it. A
// light along the normal (N.L = N.H = 1, diffuse (0.5, 0, 0), specular white) on a red
// diffuse, magenta specular material: the lit diffuse is 0x800000, the lit specular 0xFF00FF.
TEST_F(LightingTest, SpecularOffComputesNoSpecularLight) {
  Light l;
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {0.5f, 0, 0, 0};
  l.Specular = {1, 1, 1, 0};
  l.Direction = {0, 0, 1};
  dev->SetLight(0, &l);
  dev->LightEnable(0, true);
  Material m;
  m.Diffuse = {1, 0, 0, 1};
  m.Specular = {1, 0, 1, 1};
  m.Power = 10;
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_LOCALVIEWER, 0);
  const NVertex v[4] = {{-1, -1, 0.5f, 0, 0, -1}, {-1, 1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}};
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_SPECULAR);
  const uint32_t ps[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40001, 0x0000FFFF};  // ps.1.1: mov r0, v1
  uint32_t shader = 0;
  ASSERT_EQ(dev->CreatePixelShader(ps, &shader), D3D_OK);
  struct Case {
    uint32_t specularEnable, pixelShader, expected;
  } cases[] = {{0, 0, 0x800000}, {1, 0, 0xFF00FF}, {0, shader, 0x000000}, {1, shader, 0xFF00FF}};
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_SPECULARENABLE, c.specularEnable);
    dev->SetPixelShader(c.pixelShader);
    ClearTo(0xFF00FF00);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(NVertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), c.expected, 1)) << "case " << &c - cases;
  }
  dev->SetPixelShader(0);
  dev->DeletePixelShader(shader);
}

// Argument modifiers read the lit colours whichever source lighting took them from. A light
// along the normal gives N.L = N.H = 1, so the lit diffuse is its source colour (alpha the
// source's alpha) and the lit specular its source colour; complement and alpha replication
// apply to those. Only the diffuse alpha feeds the colour in the replicated rows, so nothing
// else of the lighting is needed there.
TEST_F(LightingTest, ArgumentModifiersOnLitColours) {
  struct Vertex {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse, specular;
  };
  const uint32_t vertexDiffuse = 0x40C08020, vertexSpecular = 0x80206040;
  Vertex v[4];
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int i = 0; i < 4; ++i) v[i] = {corners[i][0], corners[i][1], 0.5f, 0, 0, -1, vertexDiffuse, vertexSpecular};
  Light light;
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = light.Specular = {1, 1, 1, 1};
  light.Direction = {0, 0, 1};
  dev->SetLight(0, &light);
  dev->LightEnable(0, true);
  Material m;
  m.Diffuse = {0.2f, 0.4f, 0.6f, 0.8f};
  m.Specular = {0.6f, 0.4f, 0.2f, 0.3f};
  m.Power = 8;
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_LOCALVIEWER, 0);  // the half vector is the normal at every vertex
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80808080);
  dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);

  struct Rgba {
    double r, g, b, a;
  };
  auto unpack = [](uint32_t c) {
    return Rgba{((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0};
  };
  const Rgba materialDiffuse = {0.2, 0.4, 0.6, 0.8}, materialSpecular = {0.6, 0.4, 0.2, 0.3};
  const Rgba litVertexDiffuse = unpack(vertexDiffuse), litVertexSpecular = unpack(vertexSpecular);
  const double factor = 128 / 255.0;
  auto modify = [](const Rgba& c, uint32_t arg) {
    Rgba r = c;
    if (arg & D3DTA_ALPHAREPLICATE) r = {c.a, c.a, c.a, c.a};
    if (arg & D3DTA_COMPLEMENT) r = {1 - r.r, 1 - r.g, 1 - r.b, 1 - r.a};
    return r;
  };
  auto pack = [](double r, double g, double b, double a) {
    auto q = [](double x) { return uint32_t(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return q(a) << 24 | q(r) << 16 | q(g) << 8 | q(b);
  };
  constexpr uint32_t kPlain = 0, kReplicate = D3DTA_ALPHAREPLICATE, kComplement = D3DTA_COMPLEMENT;
  struct Case {
    uint32_t select;  // D3DTA_DIFFUSE or D3DTA_SPECULAR
    uint32_t source;  // its material source
    uint32_t modifiers;
  } cases[] = {
      {D3DTA_DIFFUSE, D3DMCS_MATERIAL, kPlain},
      {D3DTA_DIFFUSE, D3DMCS_MATERIAL, kReplicate},
      {D3DTA_DIFFUSE, D3DMCS_MATERIAL, kComplement},
      {D3DTA_DIFFUSE, D3DMCS_MATERIAL, kReplicate | kComplement},
      {D3DTA_DIFFUSE, D3DMCS_COLOR1, kPlain},
      {D3DTA_DIFFUSE, D3DMCS_COLOR1, kReplicate},
      {D3DTA_DIFFUSE, D3DMCS_COLOR1, kComplement},
      {D3DTA_DIFFUSE, D3DMCS_COLOR1, kReplicate | kComplement},
      {D3DTA_SPECULAR, D3DMCS_MATERIAL, kPlain},
      {D3DTA_SPECULAR, D3DMCS_MATERIAL, kComplement},
      {D3DTA_SPECULAR, D3DMCS_COLOR2, kPlain},
      {D3DTA_SPECULAR, D3DMCS_COLOR2, kComplement},
      {D3DTA_SPECULAR, D3DMCS_COLOR2, kReplicate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << &c - cases);
    const bool diffuseRow = c.select == D3DTA_DIFFUSE;
    dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, diffuseRow ? c.source : D3DMCS_COLOR1);
    dev->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, diffuseRow ? D3DMCS_COLOR2 : c.source);
    const Rgba litDiffuse = diffuseRow && c.source == D3DMCS_MATERIAL ? materialDiffuse : litVertexDiffuse;
    Rgba expected;
    if (diffuseRow) {
      // The argument on its own, no specular added.
      dev->SetRenderState(D3DRS_SPECULARENABLE, 0);
      dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      expected = modify(litDiffuse, c.modifiers);
    } else {
      // The argument scaled by the factor, then the lit specular added after the stages.
      const Rgba spec = c.source == D3DMCS_MATERIAL ? materialSpecular : litVertexSpecular;
      dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
      dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      const Rgba a = modify(spec, c.modifiers);
      expected = {a.r * factor + spec.r, a.g * factor + spec.g, a.b * factor + spec.b, 0};
    }
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.select | c.modifiers);
    ClearTo(0xFF00FF00);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), pack(expected.r, expected.g, expected.b, litDiffuse.a), 1, true));
  }
  // The alpha stage alone reading the material's lit diffuse alpha.
  dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  dev->SetRenderState(D3DRS_SPECULARENABLE, 0);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  ClearTo(0xFF00FF00);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
  Read();
  EXPECT_TRUE(ColorNear(At(320, 240), pack(factor, factor, factor, materialDiffuse.a), 1, true));
}

}  // namespace
}  // namespace gfxtest
