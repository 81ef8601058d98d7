/*
 * Draws flat rectangles, outlines, images and weighted sums of texture samples in screen
 * coordinates, using vertices that skip transformation. Each draw applies a recorded block, adds
 * its own states, draws from stack memory and applies a restoring block. Restoring means fixed 3D
 * settings, not whatever was set before, so callers with other needs must set them again. The
 * sample sum also depends on a stage count that is measured on the device once and kept in the
 * shared PainterStates.
 */
#include "resources/painter.h"

#include <algorithm>
#include <string>

#include "platform/os/log.h"
#include "display/display_setup.h"

using namespace gfx;

namespace {

struct ColorVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
};
constexpr uint32_t kColorFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct ImageVertex {
  float x, y, z, rhw;
  float u, v;
};
constexpr uint32_t kImageFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Field order must follow the vertex format: position, diffuse, then four coordinate pairs. The
// struct's size is passed as the stride.
struct SampleVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float uv[4][2];
};
constexpr uint32_t kSampleFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX4;

// Pixel centres map to texel centres.
constexpr float kShift = -0.5f;

// Spreads a weight over red, green and blue with alpha 0: 0x40 becomes 0x00404040. Only the low
// byte counts, so 256 turns into 0.
uint32_t Grey(int weight) {
  const uint32_t w = uint32_t(weight) & 0xFF;
  return (w << 16) | (w << 8) | w;
}

void DisableStage(uint32_t stage) {
  gDevice->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
  gDevice->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  gDevice->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Stage j adds its texture times the diffuse weight (stage 1) or the factor weight (2, 3).
void MultiplyAddStage(uint32_t stage) {
  // MULTIPLYADD yields argument 0 plus argument 1 times argument 2, here the running sum plus
  // texture times weight. The diffuse colour can carry one weight only, so stages 2 and 3 take
  // theirs from the texture factor.
  gDevice->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  gDevice->SetTextureStageState(stage, D3DTSS_COLORARG2, stage == 1 ? D3DTA_DIFFUSE : D3DTA_TFACTOR);
  gDevice->SetTextureStageState(stage, D3DTSS_COLORARG0, D3DTA_CURRENT);
  gDevice->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
  gDevice->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
}

void LinearFilter(uint32_t stage) {
  gDevice->SetTextureStageState(stage, D3DTSS_MIPFILTER, D3DTEXF_POINT);
  gDevice->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
  gDevice->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
}

// Resets stages 1 to 3 as the sample-sum restore block does.
void ResetSampleStages() {
  // Runs immediately from ProbeStages, but is captured into kSampleRestore when called from
  // Record, so both leave the stages alike.
  for (uint32_t stage = 1; stage <= 3; ++stage) {
    DisableStage(stage);
    gDevice->SetTexture(stage, nullptr);
    gDisplaySetup->SetTextureFilter(stage, true, false);
  }
}

// How many samples one pass can combine: the most stages (4, 3, 2) that the device accepts
// in a single pass with MULTIPLYADD, else 1.
int ProbeStages() {
  // ValidateDevice judges the states currently set, so each candidate is really configured, tested
  // and taken down again before a smaller one is tried.
  const Caps& caps = gDisplaySetup->caps;
  const bool multiplyAdd = (caps.TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD) != 0;
  for (uint32_t stage = 1; stage <= 3; ++stage) LinearFilter(stage);
  int stages = 1;
  for (int k = 4; k >= 2; --k) {
    // Four samples need four simultaneous textures, so k = 4 is skipped when the limit is 3 or
    // less. Without MULTIPLYADD every candidate is skipped and the answer stays 1.
    if (!multiplyAdd || caps.MaxSimultaneousTextures <= uint32_t(k - 1)) continue;
    for (int j = 1; j < k; ++j) MultiplyAddStage(uint32_t(j));
    // A device may succeed and still report that it needs several passes, which would defeat the
    // purpose.
    uint32_t passes = 0;
    const bool ok = Succeeded(gDevice->ValidateDevice(&passes)) && passes == 1;
    for (int j = k - 1; j >= 1; --j) DisableStage(uint32_t(j));
    if (ok) {
      stages = k;
      break;
    }
  }
  ResetSampleStages();
  os::OutputDebugString("Corvalith: Multitexture blending performed using " + std::to_string(stages) +
                        " stages\r\n");
  return stages;
}

}  // namespace

PainterStates& PainterStates::Instance() {
  static PainterStates instance;
  return instance;
}

void PainterStates::Record() {
  // 0: plain 2D.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  EndBlock();
  // 1: back to 3D after a 2D draw.
  BeginBlock();
  // Undoes both kPlain and kBlended, and also the alpha test that DrawImage may have switched on.
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  EndBlock();
  // 2: blended 2D, alpha = texture alpha x texture-factor alpha.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  EndBlock();
  // 3: sample sum; the caller decides whether blending adds the passes.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  // These factors make passes add up, but only if blending is enabled, which this block leaves
  // alone.
  gDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  gDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  gDevice->SetVertexShader(kSampleFvf);
  for (uint32_t stage = 1; stage <= 3; ++stage) LinearFilter(stage);
  EndBlock();
  // 4: back to 3D after the sample sum.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  ResetSampleStages();
  EndBlock();
}

// Sets the operation and factors without enabling blending; kBlended does that. With alphaBased,
// type 2 is ordinary transparency: source x alpha + screen x (1 - alpha). Type 3 subtracts the
// source from the screen, type 4 the screen from the source. Type 0 or an unknown one changes
// nothing.
void SetBlendMode(bool alphaBased, int type) {
  const uint32_t s = alphaBased ? D3DBLEND_SRCALPHA : D3DBLEND_SRCCOLOR;
  const uint32_t d = alphaBased ? D3DBLEND_INVSRCALPHA : D3DBLEND_INVSRCCOLOR;
  uint32_t op, src, dest;
  switch (type) {
    case 1: op = D3DBLENDOP_ADD; src = s; dest = D3DBLEND_ONE; break;
    case 2: op = D3DBLENDOP_ADD; src = s; dest = d; break;
    case 3: op = D3DBLENDOP_REVSUBTRACT; src = s; dest = D3DBLEND_ONE; break;
    case 4: op = D3DBLENDOP_SUBTRACT; src = s; dest = D3DBLEND_ONE; break;
    case 5: op = D3DBLENDOP_ADD; src = D3DBLEND_ONE; dest = d; break;
    case 6: op = D3DBLENDOP_ADD; src = s; dest = D3DBLEND_ZERO; break;
    default: return;
  }
  gDevice->SetRenderState(D3DRS_BLENDOP, op);
  gDevice->SetRenderState(D3DRS_SRCBLEND, src);
  gDevice->SetRenderState(D3DRS_DESTBLEND, dest);
}

// Right and bottom are exclusive: 0 to 10 becomes -0.5 to 9.5 and covers pixels 0 to 9. kPlain
// does not touch blending, so the colour's alpha matters only if blending was already on.
void FillRect(Color color, const Rect& r) {
  PainterStates& states = PainterStates::Instance();
  states.Apply(PainterStates::kPlain);
  gDevice->SetTexture(0, nullptr);
  const float x0 = float(r.left) + kShift, y0 = float(r.top) + kShift;
  const float x1 = float(r.right) + kShift, y1 = float(r.bottom) + kShift;
  const ColorVertex v[4] = {
      {x0, y0, 1, 1, color}, {x1, y0, 1, 1, color}, {x0, y1, 1, 1, color}, {x1, y1, 1, 1, color}};
  gDevice->SetVertexShader(kColorFvf);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
  states.Apply(PainterStates::kRestore);
}

void DrawOutline(Color color, const Rect& r) {
  PainterStates& states = PainterStates::Instance();
  states.Apply(PainterStates::kPlain);
  gDevice->SetTexture(0, nullptr);
  // Four one-pixel bars inside the rectangle. They overlap at the corners, which shows only when
  // blending is on.
  const int bars[4][4] = {
      {r.left, r.top, r.right, r.top + 1},
      {r.left, r.top, r.left + 1, r.bottom},
      {r.left, r.bottom - 1, r.right, r.bottom},
      {r.right - 1, r.top, r.right, r.bottom},
  };
  // Four bars of two triangles each make 24 vertices; a list draws the separate bars in one call.
  ColorVertex v[24];
  int n = 0;
  for (const auto& b : bars) {
    const float x0 = float(b[0]) + kShift, y0 = float(b[1]) + kShift;
    const float x1 = float(b[2]) + kShift, y1 = float(b[3]) + kShift;
    const ColorVertex tl{x0, y0, 1, 1, color}, tr{x1, y0, 1, 1, color};
    const ColorVertex bl{x0, y1, 1, 1, color}, br{x1, y1, 1, 1, color};
    v[n++] = tl, v[n++] = tr, v[n++] = bl;
    v[n++] = bl, v[n++] = tr, v[n++] = br;
  }
  gDevice->SetVertexShader(kColorFvf);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 8, v, sizeof(ColorVertex));
  states.Apply(PainterStates::kRestore);
}

// texRect holds left, top, right, bottom in texture coordinates. A blended image with alpha 0
// would be invisible and returns before any state changes.
void DrawImage(int blendType, const Rect& r, const float texRect[4], Texture* texture, int alphaRef, int alpha) {
  if (blendType != 0 && alpha == 0) return;
  PainterStates& states = PainterStates::Instance();
  states.Apply(blendType != 0 ? PainterStates::kBlended : PainterStates::kPlain);
  if (blendType != 0) SetBlendMode(true, blendType);
  if (alphaRef > 0) {
    gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    gDevice->SetRenderState(D3DRS_ALPHAREF, uint32_t(alphaRef));
  }
  // 128 becomes 0x80000000, and kBlended multiplies the texture's alpha by it, about half. Outside
  // 1 to 255 the factor already on the device stays in effect.
  if (blendType != 0 && alpha > 0 && alpha <= 255) gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, uint32_t(alpha) << 24);
  gDevice->SetTexture(0, texture);
  const float x0 = float(r.left) + kShift, y0 = float(r.top) + kShift;
  const float x1 = float(r.right) + kShift, y1 = float(r.bottom) + kShift;
  const ImageVertex v[4] = {
      {x0, y0, 1, 1, texRect[0], texRect[1]},
      {x1, y0, 1, 1, texRect[2], texRect[1]},
      {x0, y1, 1, 1, texRect[0], texRect[3]},
      {x1, y1, 1, 1, texRect[2], texRect[3]},
  };
  gDevice->SetVertexShader(kImageFvf);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ImageVertex));
  states.Apply(PainterStates::kRestore);
}

// Sums the samples in as few passes as the stages allow. The first two carry weight1, the rest
// weight2. When several passes are needed, the caller must have enabled blending, or each pass
// overwrites the one before; kSampleRestore turns it off again.
void DrawSamples(const SampleQuad& quad) {
  PainterStates& states = PainterStates::Instance();
  // Probing has to come before kSampleSum, because it ends by resetting the stages whose filters
  // that block sets.
  if (states.stages == 0) states.stages = ProbeStages();
  states.Apply(PainterStates::kSampleSum);

  const int count = std::min<int>(quad.count, int(quad.coords.size()));
  int n = std::min(states.stages, count);
  if (n > 2) gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, Grey(quad.weight2));
  for (int stage = 0; stage < n; ++stage) gDevice->SetTexture(uint32_t(stage), quad.texture);

  const Rect& r = quad.rect;
  // Corners run top left, top right, bottom left, bottom right, the order a strip needs. Each
  // sample's uv entries must use the same order.
  const float xs[4] = {float(r.left) + kShift, float(r.right) + kShift, float(r.left) + kShift, float(r.right) + kShift};
  const float ys[4] = {float(r.top) + kShift, float(r.top) + kShift, float(r.bottom) + kShift, float(r.bottom) + kShift};
  SampleVertex v[4] = {};
  for (int c = 0; c < 4; ++c) v[c] = SampleVertex{xs[c], ys[c], 1, 1, Grey(quad.weight1), {}};

  // With 3 stages and 4 samples, n drops to 2: samples 0 and 1 go with weight1, then 2 and 3 with
  // weight2 as diffuse. With 5 samples the passes are 3 and 2, and sample 2 gets weight2 from the
  // texture factor in the first.
  for (int u = 0; u < count; u += n) {
    n = std::min(states.stages, count - u);
    // Four samples go as two pairs, never as three and one.
    if (n == 3 && count == 4) n = 2;
    // Samples 2 and above carry weight2, whichever pass they fall in.
    if (u >= 2)
      for (auto& vertex : v) vertex.diffuse = Grey(quad.weight2);
    for (int s = 0; s < n; ++s)
      for (int c = 0; c < 4; ++c) {
        v[c].uv[s][0] = quad.coords[size_t(u + s)].uv[c][0];
        v[c].uv[s][1] = quad.coords[size_t(u + s)].uv[c][1];
      }
    // Redone for each pass because the last may be shorter, and a stage left on would add an old
    // sample again.
    for (int j = 1; j <= 3; ++j) {
      if (j < n)
        MultiplyAddStage(uint32_t(j));
      else
        DisableStage(uint32_t(j));
    }
    gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SampleVertex));
  }
  states.Apply(PainterStates::kSampleRestore);
}

// FillRect below applies its own plain and restore blocks, so after it these 2D states are no
// longer in force.
void PainterForLoading::BeginPlain2D() { PainterStates::Instance().Apply(PainterStates::kPlain); }
void PainterForLoading::EndPlain2D() { PainterStates::Instance().Apply(PainterStates::kRestore); }
// The leading :: reaches the free function; without it the method would call itself.
void PainterForLoading::FillRect(Color colour, const Rect& rect) { ::FillRect(colour, rect); }
