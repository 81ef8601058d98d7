/*
 * Draws two kinds of full-viewport quad, each a strip of four pre-transformed vertices. Fade
 * blends a flat colour whose opacity travels in the vertex colour, while CrossFade textures the
 * quad with another render target and puts its opacity in the device's texture factor. Both select
 * their target first, then draw between blocks 0 and 1 of their own state set. Block 1 sets fixed
 * 3D defaults; it does not bring back whatever was set before.
 */
#include "effects/fade.h"

#include <cmath>

#include "effects/drawing.h"
#include "resources/painter.h"
#include "resources/target.h"

using namespace gfx;

namespace {

constexpr ParamDescription kFadeParams[] = {
    {"colour", ParamForm::kColour, "the colour 0x00RRGGBB (the top byte should be 0)", "black"},
    {"visibility", ParamForm::kCurve, "1 leaves the picture as it is, 0 covers it with the colour (clamped to 0 to 1)",
     "constant 0: the colour covers the target"},
};
constexpr EffectDescription kFade = {"Fade", "covers its target with a colour of animated opacity", kFadeParams};

constexpr ParamDescription kCrossFadeParams[] = {
    {"source", ParamForm::kTarget, "the off-screen render target whose picture is drawn over the target",
     "target 0, which has no picture: nothing is drawn", false, 1, Target::kMaxEntries - 1},
    {"blend", ParamForm::kInt, "painter blend mode: 1 adds, 2 mixes over the target, 3 subtracts from the target, 4 subtracts the target from it, 5 adds over the target darkened by alpha, 6 replaces it with the alpha-scaled picture", "0: the blend states stay as they were", false, 1, 6},
    {"opacity", ParamForm::kCurve, "how much of the source is drawn, 0 to 1 (clamped)",
     "constant 0: nothing visible is drawn"},
};
constexpr EffectDescription kCrossFade = {"CrossFade", "draws another render target's picture over its target",
                                          kCrossFadeParams};

const RegisterEffect<Fade> registerFade(kFade);
const RegisterEffect<CrossFade> registerCrossFade(kCrossFade);

constexpr uint32_t kColorFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr uint32_t kTexturedFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

// Pixel corners minus half a pixel, so pixel centres land on texel centres.
void Corners(const Rect& r, float& x0, float& y0, float& x1, float& y1) {
  // A 640 x 480 viewport at the origin becomes -0.5 to 639.5 by -0.5 to 479.5, so its size is
  // unchanged.
  x0 = float(r.left) - 0.5f;
  y0 = float(r.top) - 0.5f;
  x1 = float(r.right) - 0.5f;
  y1 = float(r.bottom) - 0.5f;
}

}  // namespace

FadeStates& FadeStates::Instance() {
  static FadeStates instance;
  return instance;
}

void FadeStates::Record() {
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  gDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  gDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 0);
  gDevice->SetVertexShader(kColorFvf);
  // The quad has no texture coordinates, so a texture left on stage 0 by an earlier draw is
  // removed.
  gDevice->SetTexture(0, nullptr);
  EndBlock();
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_DITHERENABLE, 1);
  // Only blending itself is switched off; the source-alpha factors stay set, so later code that
  // enables blending must choose its own.
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  EndBlock();
}

CrossFadeStates& CrossFadeStates::Instance() {
  static CrossFadeStates instance;
  return instance;
}

void CrossFadeStates::Record() {
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  // Alpha comes from the texture factor that Render sets each frame, in place of the picture's own
  // alpha.
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  gDevice->SetVertexShader(kTexturedFvf);
  EndBlock();
  BeginBlock();
  gDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  // The blend operation is left to SetBlendMode while drawing; resetting it here keeps a
  // subtracting mode from leaking into later draws.
  gDevice->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  gDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // Unbinds the source target's texture, which a later effect may want to draw into.
  gDevice->SetTexture(0, nullptr);
  EndBlock();
}

Fade::Fade(const ParamList& params) : colour(uint32_t(params[0].asInt)) { visibility.Unpack(params[1].text); }

void Fade::Render(int32_t localTime) {
  effects::SelectTarget(target, 1);
  const float v = effects::Clamp01(visibility.Evaluate(localTime));
  // Visibility 0 gives alpha 255, 0.5 gives 255 - 127 = 128 and 1 gives 0. A NaN from the curve is
  // clamped to 0 and so covers the target fully.
  const uint32_t alpha = 255u - uint32_t(std::trunc(v * 255.0f));
  // The alpha is merged with OR, so the colour's top byte must be 0: a top byte of 0x80 would keep
  // the picture half covered even at visibility 1.
  const uint32_t diffuse = colour | (alpha << 24);

  struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
  };
  float x0, y0, x1, y1;
  Corners(effects::TargetRect(target), x0, y0, x1, y1);
  // Strip order is top left, top right, bottom left, bottom right; the two triangles share the
  // edge between the middle two.
  const Vertex v4[4] = {{x0, y0, 1, 1, diffuse}, {x1, y0, 1, 1, diffuse}, {x0, y1, 1, 1, diffuse}, {x1, y1, 1, 1, diffuse}};
  FadeStates& states = FadeStates::Instance();
  states.Apply(0);
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v4, sizeof(Vertex));
  states.Apply(1);
}

CrossFade::CrossFade(const ParamList& params) : source(params[0].asInt), blendType(params[1].asInt) {
  opacity.Unpack(params[2].text);
}

void CrossFade::Render(int32_t localTime) {
  CrossFadeStates& states = CrossFadeStates::Instance();
  states.EnsureRecorded();
  effects::SelectTarget(target, 1);
  float uMax = 1, vMax = 1;
  // Returns before block 0 is applied, so there are no states to put back.
  if (!effects::TargetExtent(source, uMax, vMax)) return;

  states.Apply(0);
  const float v = effects::Clamp01(opacity.Evaluate(localTime));
  // Only the top byte carries the opacity: 0.5 becomes 127, or 0x7F000000.
  gDevice->SetRenderState(D3DRS_TEXTUREFACTOR, uint32_t(std::trunc(v * 255.0f)) << 24);
  // Must follow block 0, which enables blending but sets neither factors nor operation.
  SetBlendMode(true, blendType);
  // Needs no null check: TargetExtent succeeds only when the target table exists and the source
  // has a texture.
  Target::Instance()->BindTexture(0, unsigned(source));

  struct Vertex {
    float x, y, z, rhw;
    float u, v;
  };
  float x0, y0, x1, y1;
  Corners(effects::TargetRect(target), x0, y0, x1, y1);
  const Vertex v4[4] = {
      {x0, y0, 1, 1, 0, 0}, {x1, y0, 1, 1, uMax, 0}, {x0, y1, 1, 1, 0, vMax}, {x1, y1, 1, 1, uMax, vMax}};
  gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v4, sizeof(Vertex));
  states.Apply(1);
}
