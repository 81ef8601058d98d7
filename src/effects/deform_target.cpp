/*
 * Bends one render target's picture by moving the corners of a grid while the picture stays pinned
 * to them. Render selects the destination, collects its viewport and the source's usable texture
 * area in a Frame, lets BuildGrid fill two local arrays and draws them with one indexed call. The
 * draw stands between the two recorded state blocks, kDraw before and kRestore after, which all
 * instances share through DeformTargetStates. The target must be selected before the viewport is
 * read, since the viewport of a missing target is that of the current one.
 */
#include "effects/deform_target.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "display/display_setup.h"
#include "effects/drawing.h"
#include "resources/target.h"

using namespace gfx;

namespace {

// The constructor reads these by position, so a new or moved entry must change its indexes too;
// amount, entry 4, is read as text and the others as numbers.
constexpr ParamDescription kDeformParams[] = {
    {"source", ParamForm::kTarget, "the off-screen render target whose picture is deformed",
     "target 0, which has no picture: nothing is drawn", false, 1, Target::kMaxEntries - 1},
    {"mode", ParamForm::kInt, "0 travelling waves, 1 circular ripples, 2 a twirl, 3 a bulge", "0: waves", false, 0, 3},
    {"columns", ParamForm::kInt,
     "grid vertices per row; rows follow the target's shape and columns x rows may be at most 65536 "
     "(256 columns on a square target, 295 on 4:3), else nothing is drawn",
     "0: nothing is drawn", false, 2, 32768},
    {"strength", ParamForm::kFloat, "scales the amount curve", "0: no deformation"},
    {"amount", ParamForm::kCurve, "the deformation, times strength (degrees for the twirl)",
     "constant 0: no deformation"},
    {"period", ParamForm::kInt, "milliseconds per turn of the waves' and ripples' time phase",
     "0: the phase stands still"},
    {"wavelength", ParamForm::kFloat, "the spatial period of waves and ripples, as a fraction of the viewport",
     "0: no spatial variation"},
    {"phase_x", ParamForm::kFloat, "phase added to the horizontal wave (mode 0 only)", "0", true},
    {"phase_y", ParamForm::kFloat, "phase added to the vertical wave (mode 0 only)", "0", true},
};
constexpr EffectDescription kDeformTarget = {
    "DeformTarget", "redraws a render target's picture through a grid deformed by waves, ripples, a twirl or a bulge",
    kDeformParams};

const RegisterEffect<DeformTarget> kRegistration(kDeformTarget);

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr float kDegreesToRadians = 0.017453292f;
// 16-bit indices address at most this many vertices.
constexpr int64_t kMaxVertices = 65536;

// Clamps to [0, limit]; a NaN lands on 0, so a runaway formula cannot throw a vertex away.
float ClampOffset(float value, float limit) { return std::fmin(std::fmax(value, 0.0f), limit); }

}  // namespace

DeformTargetStates& DeformTargetStates::Instance() {
  static DeformTargetStates instance;
  return instance;
}

// Blocks are recorded in the order of the Block enum: drawing states first, then the 3D defaults.
void DeformTargetStates::Record() {
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  // A strong displacement can fold the grid and reverse a triangle's winding; with culling on,
  // such triangles would vanish.
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  gDevice->SetVertexShader(DeformTarget::kFvf);
  EndBlock();
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  // Releases the source from stage 0, so it is not still bound as a texture when a later effect
  // draws into it.
  gDevice->SetTexture(0, nullptr);
  EndBlock();
}

DeformTarget::DeformTarget(const ParamList& params)
    : source(params[0].asInt),
      mode(params[1].asInt),
      columns(params[2].asInt),
      strength(params[3].asFloat),
      period(params[5].asInt),
      wavelength(params[6].asFloat),
      phaseX(params[7].asFloat),
      phaseY(params[8].asFloat) {
  amount.Unpack(params[4].text);
}

bool DeformTarget::BuildGrid(int32_t t, const Frame& frame, std::vector<Vertex>& vertices,
                             std::vector<uint16_t>& indices) {
  vertices.clear();
  indices.clear();
  const float W = frame.width, H = frame.height;
  // The negated comparisons also reject a NaN size. A single column would divide by nx - 1 = 0
  // below.
  if (!(W >= 1.0f) || !(H >= 1.0f) || columns < 2) return false;
  const int64_t nx = columns;
  // Rows follow the viewport's shape, rounded down. On 640 x 480, 295 columns give 221 rows and
  // 65195 vertices, which fit; 296 give 222 rows and 65712, which do not.
  const int64_t ny = int64_t(double(nx) * H / W);
  if (ny < 2 || nx * ny > kMaxVertices) return false;

  const float A = amount.Evaluate(t) * strength;
  const float angle = A * kDegreesToRadians;
  // A zero period or wavelength has no meaning; they leave the time phase or the spatial
  // frequency at 0 rather than filling the grid with infinities.
  const float phase = period != 0 ? float(double(t) * (2.0 * std::numbers::pi) / double(period)) : 0.0f;
  const float k = wavelength != 0.0f ? kTwoPi / wavelength : 0.0f;
  const float aspect = H / W;

  vertices.reserve(size_t(nx * ny));
  for (int64_t j = 0; j < ny; ++j) {
    const float y = float(j) / float(ny - 1);
    for (int64_t i = 0; i < nx; ++i) {
      const float x = float(i) / float(nx - 1);
      const float dx = x - 0.5f;
      // Distances are in viewport widths, so equal r is a true circle in pixels: on 640 x 480, dx
      // spans -0.5 to 0.5 and dy -0.375 to 0.375.
      const float dy = (y - 0.5f) * aspect;
      const float r = std::sqrt(dx * dx + dy * dy);
      float xd = x, yd = y;
      switch (mode) {
        case kWave:
          // W / H makes the horizontal wave as long in pixels as the vertical one: on 640 x 480,
          // wavelength 0.25 is 120 pixels both ways.
          xd = x + A * std::sin(k * (W / H) * x + phaseX + phase);
          yd = y + A * std::sin(k * y + phaseY + phase);
          break;
        case kRipple: {
          // The centre itself (r = 0) is not displaced.
          const float s = r > 0.0f ? 1.0f + A * std::sin(k * r + phase) / r : 1.0f;
          // The factor s is a ratio of radii, so it applies to y - 0.5 without the aspect. With r
          // = 0.25, A = 0.05 and a sine of 1, s is 1.2 and the radius becomes 0.3.
          xd = 0.5f + s * dx;
          yd = 0.5f + s * (y - 0.5f);
          break;
        }
        case kTwirl: {
          // The turn fades linearly from the full angle at the centre to none at r = 0.5; 90
          // degrees is 45 at r = 0.25.
          const float theta = angle * std::max(0.0f, 1.0f - 2.0f * r);
          const float c = std::cos(theta), sn = std::sin(theta);
          xd = 0.5f + dx * c - dy * sn;
          // The rotated offset is still in widths; W / H turns it back into a fraction of the
          // height.
          yd = 0.5f + (dx * sn + dy * c) * (W / H);
          break;
        }
        case kBulge: {
          // Adds A * sqrt(1 - 2r) to the radius: with A = 0.1, r = 0.375 moves to 0.425. From r =
          // 0.5 outwards nothing moves, and the max keeps the root's argument from going negative.
          const float s = r > 0.0f ? 1.0f + A * std::sqrt(std::max(0.0f, 1.0f - 2.0f * r)) / r : 1.0f;
          xd = 0.5f + s * dx;
          yd = 0.5f + s * (y - 0.5f);
          break;
        }
        default:
          break;
      }
      // The grid's border stays on the viewport's border.
      float px = ClampOffset(xd * W, W), py = ClampOffset(yd * H, H);
      // Render skips the pending clear because the grid covers the viewport; a border pulled
      // inwards would expose old pixels. Edge vertices may still slide along their edge.
      if (i == 0) px = 0.0f;
      if (i == nx - 1) px = W;
      if (j == 0) py = 0.0f;
      if (j == ny - 1) py = H;
      // Texture coordinates use the undisplaced x and y, which is what bends the picture.
      vertices.push_back({frame.x + px - 0.5f, frame.y + py - 0.5f, 1.0f, 1.0f, x * frame.uExtent, y * frame.vExtent});
    }
  }

  indices.reserve(size_t((nx - 1) * (ny - 1) * 6));
  for (int64_t j = 1; j < ny; ++j) {
    for (int64_t i = 1; i < nx; ++i) {
      // The largest index is nx * ny - 1, at most 65535, so the casts lose nothing. With three
      // columns the first cell is a = 3, b = 0, c = 1, d = 4.
      const auto a = uint16_t((i - 1) + nx * j);        // bottom left
      const auto b = uint16_t((i - 1) + nx * (j - 1));  // top left
      const auto c = uint16_t(i + nx * (j - 1));        // top right
      const auto d = uint16_t(i + nx * j);              // bottom right
      indices.insert(indices.end(), {a, b, c, a, c, d});
    }
  }
  return true;
}

void DeformTarget::Render(int32_t localTime) {
  Target* targets = Target::Instance();
  if (!targets) return;
  const TargetEntry* from = source >= 0 ? targets->GetEntry(unsigned(source)) : nullptr;
  const bool hasSource = from && from->texture;
  // The destination is selected first, as every effect does, whatever is drawn after: a
  // missing destination leaves the current target to draw into, and a failed BeginScene
  // is only logged. The grid covers the viewport, so a pending clear is skipped; without
  // a source nothing covers it, so the clear is done now rather than left to a later user.
  targets->Select(unsigned(target), false, false, hasSource ? 0 : 1, 0);
  if (!hasSource) return;

  const gfx::Rect area = effects::TargetRect(target);
  Frame frame;
  frame.x = float(area.left);
  frame.y = float(area.top);
  frame.width = float(area.right - area.left);
  frame.height = float(area.bottom - area.top);
  targets->GetTexCoordExtent(unsigned(source), frame.uExtent, frame.vExtent);

  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  if (!BuildGrid(localTime, frame, vertices, indices)) return;

  DeformTargetStates& states = DeformTargetStates::Instance();
  targets->BindTexture(0, unsigned(source));
  states.Apply(DeformTargetStates::kDraw);
  gDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, uint32_t(vertices.size()), uint32_t(indices.size() / 3),
                                  indices.data(), D3DFMT_INDEX16, vertices.data(), sizeof(Vertex));
  states.Apply(DeformTargetStates::kRestore);
}
