// Fog: the specular-alpha factor, vertex fog from eye depth, table fog from the projected
// depth or w, LINEAR, EXP and EXP2, start equal to end, negative depths, flat shading.
#include <cmath>

#include "wide_target.h"

namespace gfxtest {
namespace {

using namespace gfx;

struct SVertex {  // XYZ | DIFFUSE | SPECULAR
  float x, y, z;
  uint32_t diffuse, specular;
};
struct TSVertex {  // XYZRHW | DIFFUSE | SPECULAR
  float x, y, z, rhw;
  uint32_t diffuse, specular;
};
constexpr uint32_t kSFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;
constexpr uint32_t kTSFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;

class FogTest : public WideTargetTest {
 protected:
  void SetUp() override {
    WideTargetTest::SetUp();
    dev->SetRenderState(D3DRS_FOGENABLE, 1);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
    dev->SetRenderState(D3DRS_FOGSTART, FloatToState(0.0f));
    dev->SetRenderState(D3DRS_FOGEND, FloatToState(1.0f));
  }
  void Modes(uint32_t vertex, uint32_t table) {
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, vertex);
    dev->SetRenderState(D3DRS_FOGTABLEMODE, table);
  }
  // An untransformed quad over [x0, x1] x [y0, y1] with depth zl on the left and zr on the right.
  void Quad(float x0, float y0, float x1, float y1, float zl, float zr, uint32_t color,
            uint32_t specularLeft = 0xFF000000, uint32_t specularRight = 0xFF000000) {
    const SVertex v[4] = {{x0, y0, zl, color, specularLeft},
                          {x0, y1, zl, color, specularLeft},
                          {x1, y0, zr, color, specularRight},
                          {x1, y1, zr, color, specularRight}};
    dev->SetVertexShader(kSFvf);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SVertex)), D3D_OK);
  }
  void PretransformedQuad(float x0, float y0, float x1, float y1, float z, float rhw, uint32_t color) {
    const TSVertex v[4] = {{x0, y0, z, rhw, color, 0xFF000000},
                           {x1, y0, z, rhw, color, 0xFF000000},
                           {x0, y1, z, rhw, color, 0xFF000000},
                           {x1, y1, z, rhw, color, 0xFF000000}};
    dev->SetVertexShader(kTSFvf);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TSVertex)), D3D_OK);
  }
};

TEST_F(FogTest, CapsAdvertiseVertexTableAndWFog) {
  Caps caps;
  dev->GetDeviceCaps(&caps);
  const uint32_t fog = D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG |
                       D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_FOGRANGE;
  EXPECT_EQ(caps.RasterCaps & fog, fog);
}

// Which value feeds the fog: specular alpha without a fog mode and for pre-transformed
// vertex fog, z for untransformed vertex fog and for table fog.
TEST_F(FogTest, FogSourcePerVertexKindAndMode) {
  ClearTo(0xFFFF00FF);
  Modes(D3DFOG_NONE, D3DFOG_NONE);
  Quad(-1, -1, 0, 0, 0.1f, 0.1f, 0xFFFF0000);
  Modes(D3DFOG_LINEAR, D3DFOG_NONE);
  Quad(-1, 0, 0, 1, 1.0f, 1.0f, 0xFFFF0000);
  PretransformedQuad(320, 0, 640, 240, 1, 1, 0xFFFFFF00);
  Modes(D3DFOG_LINEAR, D3DFOG_LINEAR);
  PretransformedQuad(320, 240, 640, 480, 1, 1, 0xFFFFFF00);
  Read();
  EXPECT_TRUE(ColorNear(At(160, 360), 0xFF0000, 1));
  EXPECT_TRUE(ColorNear(At(160, 120), 0x00FF00, 1));
  EXPECT_TRUE(ColorNear(At(480, 120), 0xFFFF00, 1));
  EXPECT_TRUE(ColorNear(At(480, 360), 0x00FF00, 1));

  // Table fog reads the depth after the world and projection matrices.
  Modes(D3DFOG_NONE, D3DFOG_LINEAR);
  const Matrix back = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.5f, 1});
  dev->SetTransform(D3DTS_WORLD, &back);
  ClearTo(0xFFFF00FF);
  Quad(-1, -1, 0, 0, 0.5f, 0.5f, 0xFFFF0000);
  Quad(-1, 0, 0, 1, 1.5f, 1.5f, 0xFFFF0000);
  Read();
  EXPECT_TRUE(ColorNear(At(160, 360), 0xFF0000, 4));
  EXPECT_TRUE(ColorNear(At(160, 120), 0x00FF00, 1));
  const Matrix forward = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1});
  const Matrix projection = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1});
  dev->SetTransform(D3DTS_WORLD, &forward);
  dev->SetTransform(D3DTS_PROJECTION, &projection);
  ClearTo(0xFFFF00FF);
  Quad(-1, -1, 0, 0, 0.1f, 0.1f, 0xFFFF0000);
  Quad(-1, 0, 0, 1, 1.0f, 1.0f, 0xFFFF0000);
  Read();
  EXPECT_TRUE(ColorNear(At(160, 360), 0xE51900, 4));
  EXPECT_TRUE(ColorNear(At(160, 120), 0x00FF00, 1));
}

// Linear fog at known depths on a depth ramp from 0 (left) to 1 (right), FOGSTART 0.2,
// FOGEND 0.8: f = (0.8 - z) / 0.6, clamped; the colour is f x red + (1 - f) x green.
TEST_F(FogTest, LinearVertexAndTableFogAtKnownDepths) {
  dev->SetRenderState(D3DRS_FOGSTART, FloatToState(0.2f));
  dev->SetRenderState(D3DRS_FOGEND, FloatToState(0.8f));
  for (uint32_t table : {0u, 1u}) {
    Modes(table ? D3DFOG_NONE : D3DFOG_LINEAR, table ? D3DFOG_LINEAR : D3DFOG_NONE);
    ClearTo(0xFF000000);
    Quad(-1, -1, 1, 1, 0.0f, 1.0f, 0xFFFF0000);
    Read();
    for (int x : {32, 160, 320, 400, 480, 600}) {
      const double z = double(x) / 640.0;
      const double f = std::clamp((0.8 - z) / 0.6, 0.0, 1.0);
      const uint32_t red = uint32_t(std::lround(f * 255)), green = 255 - red;
      // Vertex fog is interpolated from the two edges, where it is clamped: the same line
      // only between the corners' factors, so it is checked inside [0.2, 0.8] only.
      if (!table && (z < 0.2 || z > 0.8)) continue;
      if (!table) {
        const double fl = 1.0, fr = 0.0;  // clamped at the vertices
        const double fv = fl + (fr - fl) * z;
        const uint32_t rv = uint32_t(std::lround(fv * 255));
        EXPECT_TRUE(ColorNear(At(x, 240), (rv << 16) | ((255 - rv) << 8), 2)) << "vertex x " << x;
      } else {
        EXPECT_TRUE(ColorNear(At(x, 240), (red << 16) | (green << 8), 2)) << "table x " << x;
      }
    }
  }
}

// FOGSTART == FOGEND: vertex fog covers everything, table fog is a step at the start.
TEST_F(FogTest, StartEqualToEnd) {
  dev->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
  dev->SetRenderState(D3DRS_FOGSTART, FloatToState(0.5f));
  dev->SetRenderState(D3DRS_FOGEND, FloatToState(0.5f));
  struct Case {
    uint32_t vertex, table, left, right;
  } cases[] = {{D3DFOG_LINEAR, D3DFOG_NONE, 0xFF0000, 0xFF0000}, {D3DFOG_NONE, D3DFOG_LINEAR, 0x00FF00, 0xFF0000}};
  for (const Case& c : cases) {
    Modes(c.vertex, c.table);
    ClearTo(0xFF0000FF);
    Quad(-1, -1, 1, 1, 0.0f, 1.0f, 0xFF00FF00);
    Read();
    EXPECT_TRUE(ColorNear(At(310, 240), c.left, 1)) << c.vertex;
    EXPECT_TRUE(ColorNear(At(330, 240), c.right, 1)) << c.vertex;
  }
}

// The fog factor is interpolated even with flat shading; vertex EXP is evaluated per vertex,
// table EXP per pixel, and table fog wins when both are set. Fog applies to the stage output.
TEST_F(FogTest, ExpFogInterpolationAndFlatShading) {
  dev->SetRenderState(D3DRS_FOGCOLOR, 0x0000FF00);
  dev->SetRenderState(D3DRS_FOGDENSITY, FloatToState(5.0f));
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x000000FF);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  struct Case {
    uint32_t vertex, table, centre;
  } cases[] = {{D3DFOG_NONE, D3DFOG_NONE, 0x007F80},
               {D3DFOG_EXP, D3DFOG_NONE, 0x007F80},
               {D3DFOG_NONE, D3DFOG_EXP, 0x00EA15},
               {D3DFOG_EXP, D3DFOG_EXP, 0x00EA15}};
  for (uint32_t shade : {D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
    dev->SetRenderState(D3DRS_SHADEMODE, shade);
    for (const Case& c : cases) {
      Modes(c.vertex, c.table);
      ClearTo(0x00808080);
      Quad(-1, -1, 1, 1, 0.0f, 1.0f, 0xFFFF0000, 0xFF000000, 0x00000000);
      Read();
      EXPECT_TRUE(ColorNear(At(0, 240), 0x0000FF, 2)) << shade << " " << c.vertex << "/" << c.table;
      EXPECT_TRUE(ColorNear(At(639, 240), 0x00FD02, 2)) << shade << " " << c.vertex << "/" << c.table;
      EXPECT_TRUE(ColorNear(At(320, 240), c.centre, 2)) << shade << " " << c.vertex << "/" << c.table;
    }
  }
}

// Vertex fog uses the absolute eye depth; table fog the signed depth, clamped factor.
TEST_F(FogTest, NegativeDepths) {
  dev->SetRenderState(D3DRS_FOGCOLOR, 0x0000FF00);
  const Matrix flatten = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  struct Case {
    bool pretransformed;
    float start, end;
    uint32_t vertex, table, expected;
  } cases[] = {{true, 0, 1, D3DFOG_NONE, D3DFOG_LINEAR, 0xFF0000},
               {true, -1, 0, D3DFOG_NONE, D3DFOG_LINEAR, 0x808000},
               {false, 0, 1, D3DFOG_LINEAR, D3DFOG_NONE, 0x808000},
               {false, -1, 0, D3DFOG_LINEAR, D3DFOG_NONE, 0x00FF00},
               {false, 0, 1, D3DFOG_EXP, D3DFOG_NONE, 0x9B6400}};
  dev->SetTransform(D3DTS_PROJECTION, &flatten);
  for (const Case& c : cases) {
    dev->SetRenderState(D3DRS_FOGSTART, FloatToState(c.start));
    dev->SetRenderState(D3DRS_FOGEND, FloatToState(c.end));
    Modes(c.vertex, c.table);
    ClearTo(0xFF0000FF);
    if (c.pretransformed)
      PretransformedQuad(0, 0, 640, 480, -0.5f, 1, 0xFFFF0000);
    else
      Quad(-1, -1, 1, 1, -0.5f, -0.5f, 0xFFFF0000);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), c.expected, 2)) << &c - cases;
  }
}

// Table fog of pre-transformed vertices reads z, never w; rhw 0 still draws; depth testing
// has no influence.
TEST_F(FogTest, PretransformedTableFogUsesZNotW) {
  Modes(D3DFOG_NONE, D3DFOG_LINEAR);
  struct Case {
    float z, rhw;
    uint32_t expected;
  } cases[] = {{0.7f, 0.0f, 0x4CB200}, {0.7f, 0.3f, 0x4CB200}, {0.7f, 3.0f, 0x4CB200}, {0.3f, 0.0f, 0xB24C00}};
  for (const Case& c : cases) {
    ClearTo(0xFF0000FF);
    PretransformedQuad(0, 0, 640, 480, c.z, c.rhw, 0xFFFF0000);
    Read();
    EXPECT_TRUE(ColorNear(At(320, 240), c.expected, 2)) << c.z << " " << c.rhw;
  }
}

// With a perspective projection, table fog is W fog: the start and end are eye distances.
TEST_F(FogTest, PerspectiveTableFogUsesEyeDistance) {
  // Left-handed perspective, near 1, far 100, 90 degree field of view.
  const float zf = 100.0f / 99.0f;
  const Matrix perspective = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, zf, 1, 0, 0, -zf, 0});
  dev->SetTransform(D3DTS_PROJECTION, &perspective);
  dev->SetRenderState(D3DRS_FOGSTART, FloatToState(10.0f));
  dev->SetRenderState(D3DRS_FOGEND, FloatToState(30.0f));
  Modes(D3DFOG_NONE, D3DFOG_LINEAR);
  for (float depth : {5.0f, 15.0f, 25.0f, 40.0f}) {
    ClearTo(0xFF000000);
    Quad(-depth, -depth, depth, depth, depth, depth, 0xFFFF0000);
    Read();
    const double f = std::clamp((30.0 - depth) / 20.0, 0.0, 1.0);
    const uint32_t red = uint32_t(std::lround(f * 255));
    EXPECT_TRUE(ColorNear(At(320, 240), (red << 16) | ((255 - red) << 8), 2)) << depth;
  }
}

}  // namespace
}  // namespace gfxtest
