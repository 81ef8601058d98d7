#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "effects/deform_target.h"
#include "effects2_fixture.h"
#include "resources/painter.h"
#include "timeline/effect.h"

using namespace effects2test;

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48;

// Smooth ramps: a picture moved by half a pixel either way differs by 2 or more, while
// bilinear rounding between neighbours stays well below that.
uint32_t PatternTexel(uint32_t x, uint32_t y) { return 0xFF000080u | ((x * 4) << 16) | ((y * 4) << 8); }

// A square image (the texture loader stretches other sizes to powers of two); the source
// target shows its top 48 rows.
std::vector<uint32_t> Pattern() {
  std::vector<uint32_t> texels;
  for (uint32_t y = 0; y < kWidth; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) texels.push_back(PatternTexel(x, y));
  return texels;
}

// Effect parameters after the command's own: source, mode, columns, strength, amount,
// period, wavelength, phaseX, phaseY.
ParamList Params(int source, int mode, int columns, float strength, float amount) {
  return ParamList({Int(source), Int(mode), Int(columns), Float(strength), Constant(amount), Int(1000), Float(0.25f),
                    Float(0.3f), Float(0.7f)});
}

std::unique_ptr<Effect> Create(const ParamList& params, int target) {
  return EffectRegistry::Instance().CreateEffect("DeformTarget", 0, 10000, target, params);
}

class DeformTargetTest : public EffectTest {
 protected:
  // The back buffer and a screen-sized target 1 holding the pattern.
  void SetUp() override {
    Open(kWidth, kHeight, {{"targets.bin", TargetsFile({5, 5})},
                           {"textures.bin", TexturesFile({"pattern.dds"})},
                           {"pattern.dds", DdsImage(kWidth, kWidth, Pattern())}});
    // Bilinear sampling shows sub-texel offsets; the software rasteriser's anisotropic
    // filter (the frame default where offered) blends neighbours even at one texel per
    // pixel. Clamping keeps the opposite edge out of the border pixels' rounding.
    for (gfx::TextureStageStateType type : {gfx::D3DTSS_MINFILTER, gfx::D3DTSS_MAGFILTER})
      gDevice->SetTextureStageState(0, type, gfx::D3DTEXF_LINEAR);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_MIPFILTER, gfx::D3DTEXF_NONE);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_ADDRESSU, gfx::D3DTADDRESS_CLAMP);
    gDevice->SetTextureStageState(0, gfx::D3DTSS_ADDRESSV, gfx::D3DTADDRESS_CLAMP);
    ASSERT_TRUE(Target::Instance()->Select(1, false, false, 0, 0));
    const float top[4] = {0, 0, 1, float(kHeight) / float(kWidth)};
    DrawImage(0, {0, 0, int32_t(kWidth), int32_t(kHeight)}, top,
              TextureLibrary::Instance()->FindTexture("pattern.dds")->texture.Get(), 0, 255);
  }

  // Pixels of the back buffer that differ from the pattern by more than the tolerance.
  int Mismatches() {
    Target::Instance()->Select(0, false, false, 2, 0);
    const std::vector<uint32_t> pixels = ReadSurface();
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        if (ColorDistance(pixels[y * kWidth + x], PatternTexel(x, y)) > 1) {
          if (wrong++ == 0)
            ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << Hex(pixels[y * kWidth + x]);
        }
    return wrong;
  }
};

TEST_F(DeformTargetTest, ZeroAmountReproducesTheSourceInEveryMode) {
  for (int mode : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_TRUE(Target::Instance()->Select(0, false, false, 0, 0));
    gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    auto effect = Create(Params(1, mode, 17, 0.4f, 0.0f), 0);
    ASSERT_TRUE(effect);
    effect->Render(1234);
    EXPECT_EQ(Mismatches(), 0);
  }
}

TEST_F(DeformTargetTest, NonZeroAmountMovesThePicture) {
  // The same grid with a real amount must change what is drawn, or the test above proves nothing.
  ASSERT_TRUE(Target::Instance()->Select(0, false, false, 0, 0));
  auto effect = Create(Params(1, 0, 17, 1.0f, 0.05f), 0);
  effect->Render(250);
  Target::Instance()->Select(0, false, false, 2, 0);
  const std::vector<uint32_t> pixels = ReadSurface();
  int moved = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) moved += ColorDistance(pixels[y * kWidth + x], PatternTexel(x, y)) > 2;
  EXPECT_GT(moved, int(kWidth * kHeight / 4));
}

TEST_F(DeformTargetTest, DestinationIsSelectedFirstThenTheGridDecided) {
  Target& targets = *Target::Instance();
  // A destination the demo does not have: the grid goes into the current target.
  ASSERT_TRUE(targets.Select(0, false, false, 0, 0));
  gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  Create(Params(1, 0, 17, 0.4f, 0.0f), 9)->Render(100);
  EXPECT_EQ(Mismatches(), 0) << "missing destination";

  // BeginScene failing (a scene already open on the device) is only logged; the grid is drawn.
  gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  gDisplaySetup->inScene = false;
  gDevice->BeginScene();
  Create(Params(1, 0, 17, 0.4f, 0.0f), 0)->Render(100);
  EXPECT_EQ(Mismatches(), 0) << "BeginScene failed";
  gDisplaySetup->inScene = true;

  // A missing source draws nothing, but the destination is still selected: its pending
  // clear is done then, not left for a later user of the target.
  gDevice->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0);
  targets.BeginFrame();
  ASSERT_TRUE(targets.GetEntry(0)->clearPending);
  Create(Params(7, 0, 17, 0.4f, 0.0f), 0)->Render(100);
  EXPECT_FALSE(targets.GetEntry(0)->clearPending);
  targets.Select(0, false, false, 2, 0);
  const std::vector<uint32_t> pixels = ReadSurface();
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), pixels[0]), long(pixels.size()));
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0u) << Hex(pixels[0]);
}

TEST_F(DeformTargetTest, GridHasTheRowsOfTheViewportsAspect) {
  // 17 columns on 4:3 give trunc(17 x 3 / 4) = 12 rows, two triangles per cell.
  DeformTarget effect(Params(1, 0, 17, 1.0f, 0.0f));
  std::vector<DeformTarget::Vertex> vertices;
  std::vector<uint16_t> indices;
  ASSERT_TRUE(effect.BuildGrid(0, {0, 0, 640, 480, 1, 1}, vertices, indices));
  EXPECT_EQ(vertices.size(), 17u * 12u);
  EXPECT_EQ(indices.size(), 16u * 11u * 2u * 3u);
  // The first cell: (a, b, c) and (a, c, d) with a bottom left, b top left, c top right, d bottom right.
  EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.begin() + 6), (std::vector<uint16_t>{17, 0, 1, 17, 1, 18}));

  // Grids that 16-bit indices or the formulas cannot carry draw nothing.
  for (int columns : {1, 300}) {
    DeformTarget bad(Params(1, 0, columns, 1.0f, 0.0f));
    EXPECT_FALSE(bad.BuildGrid(0, {0, 0, 640, 480, 1, 1}, vertices, indices)) << columns << " columns";
  }
}

TEST_F(DeformTargetTest, CornersAndBorderStayOnTheViewport) {
  // An off-centre letterboxed viewport and a texture larger than its usable area.
  const DeformTarget::Frame frame{0, 60, 640, 360, 0.625f, 0.703125f};
  for (int mode : {0, 1, 2, 3}) {
    for (float amount : {-3.0f, 0.7f, 40.0f}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", amount " + std::to_string(amount));
      DeformTarget effect(Params(1, mode, 9, 1.0f, amount));
      std::vector<DeformTarget::Vertex> v;
      std::vector<uint16_t> indices;
      ASSERT_TRUE(effect.BuildGrid(777, frame, v, indices));
      const size_t nx = 9, ny = v.size() / nx;
      ASSERT_EQ(ny, 5u);  // trunc(9 x 360 / 640)
      const auto corner = [&](size_t i, size_t j, float x, float y, float u, float tv) {
        const DeformTarget::Vertex& c = v[j * nx + i];
        EXPECT_FLOAT_EQ(c.x, x);
        EXPECT_FLOAT_EQ(c.y, y);
        EXPECT_FLOAT_EQ(c.u, u);
        EXPECT_FLOAT_EQ(c.v, tv);
      };
      corner(0, 0, -0.5f, 59.5f, 0, 0);
      corner(nx - 1, 0, 639.5f, 59.5f, 0.625f, 0);
      corner(0, ny - 1, -0.5f, 419.5f, 0, 0.703125f);
      corner(nx - 1, ny - 1, 639.5f, 419.5f, 0.625f, 0.703125f);
      for (size_t j = 0; j < ny; ++j) {
        EXPECT_FLOAT_EQ(v[j * nx].x, -0.5f);
        EXPECT_FLOAT_EQ(v[j * nx + nx - 1].x, 639.5f);
      }
      for (size_t i = 0; i < nx; ++i) {
        EXPECT_FLOAT_EQ(v[i].y, 59.5f);
        EXPECT_FLOAT_EQ(v[(ny - 1) * nx + i].y, 419.5f);
      }
      for (const DeformTarget::Vertex& p : v) {
        EXPECT_TRUE(p.x >= -0.5f && p.x <= 639.5f && p.y >= 59.5f && p.y <= 419.5f) << p.x << ", " << p.y;
      }
    }
  }
}

TEST_F(DeformTargetTest, TwirlTurnsOnlyInsideHalfTheRadius) {
  // A 4:3 viewport of 640 x 480 and a 41-column grid; 90 degrees at the centre.
  const float W = 640, H = 480;
  DeformTarget effect(Params(1, 2, 41, 2.0f, 45.0f));
  std::vector<DeformTarget::Vertex> v;
  std::vector<uint16_t> indices;
  ASSERT_TRUE(effect.BuildGrid(0, {0, 0, W, H, 1, 1}, v, indices));
  const size_t nx = 41, ny = v.size() / nx;
  int turned = 0, kept = 0;
  for (size_t j = 0; j < ny; ++j) {
    for (size_t i = 0; i < nx; ++i) {
      const float x = float(i) / float(nx - 1), y = float(j) / float(ny - 1);
      const float dx = x - 0.5f, dy = (y - 0.5f) * H / W;
      const float r = std::sqrt(dx * dx + dy * dy);
      const DeformTarget::Vertex& p = v[j * nx + i];
      const float restX = x * W - 0.5f, restY = y * H - 0.5f;
      if (r >= 0.5f) {
        ++kept;
        EXPECT_NEAR(p.x, restX, 1e-3f) << i << ", " << j;
        EXPECT_NEAR(p.y, restY, 1e-3f) << i << ", " << j;
      } else if (r > 0.05f && r < 0.45f && i > 0 && i < nx - 1 && j > 0 && j < ny - 1) {
        // Turned about the centre by 90 x (1 - 2r) degrees, keeping its distance (and
        // kept inside the viewport).
        ++turned;
        const double theta = (90.0 * (1.0 - 2.0 * r)) * 3.14159265358979 / 180.0;
        const double ex = 0.5 + dx * std::cos(theta) - dy * std::sin(theta);
        const double ey = 0.5 + (dx * std::sin(theta) + dy * std::cos(theta)) * W / H;
        EXPECT_NEAR(p.x, std::clamp(ex * W, 0.0, double(W)) - 0.5, 0.05) << i << ", " << j;
        EXPECT_NEAR(p.y, std::clamp(ey * H, 0.0, double(H)) - 0.5, 0.05) << i << ", " << j;
      }
    }
  }
  EXPECT_GT(kept, 100);
  EXPECT_GT(turned, 100);
}

TEST_F(DeformTargetTest, RippleAndBulgeLeaveTheCentreVertexWhereItIs) {
  // 9 columns x 9 rows on a square viewport: vertex (4, 4) has r = 0.
  for (int mode : {1, 3}) {
    DeformTarget effect(Params(1, mode, 9, 1.0f, 0.3f));
    std::vector<DeformTarget::Vertex> v;
    std::vector<uint16_t> indices;
    ASSERT_TRUE(effect.BuildGrid(100, {0, 0, 64, 64, 1, 1}, v, indices));
    ASSERT_EQ(v.size(), 81u);
    EXPECT_FLOAT_EQ(v[40].x, 31.5f) << "mode " << mode;
    EXPECT_FLOAT_EQ(v[40].y, 31.5f) << "mode " << mode;
  }
}

}  // namespace
