/*
 * Builds a one-bit mask in the target's stencil from a texture's alpha, then leaves a stencil mode
 * set for whatever is drawn next. Render draws two quads over the viewport: the first turns alpha
 * into depth, the second turns the depth test's result into bit 0, which becomes 0 where the alpha
 * reached the threshold and 1 elsewhere. The device settings for both passes and for the modes are
 * state blocks in one shared set, applied by number. Blocks rely on states left by earlier ones,
 * so the order mask alpha, mask stencil, restore, mode must be kept.
 */
#include "effects/stencil_works.h"

#include <algorithm>

#include "display/display_setup.h"
#include "effects/drawing.h"
#include "resources/target.h"
#include "resources/texture_library.h"

using namespace gfx;

namespace {

// The constructor reads the parameters by position, so this order must match its indices 0 to 2.
constexpr ParamDescription kStencilParams[] = {
    {"mode", ParamForm::kInt,
     "the stencil mode left on for the effects drawn after it: 0 off, 1 draw outside the mask, 2 draw inside it, "
     "3 drawing sets the mask, 4 drawing clears it, 5 drawing inverts it",
     "0: stencil off", false, 0, 5},
    {"mask", ParamForm::kTexture, "the texture whose alpha builds the mask; empty: no new mask",
     "no mask", true},
    {"threshold", ParamForm::kCurve, "the alpha, 0 to 1, from which a mask texel counts as inside",
     "constant 0: every texel counts", true},
};
constexpr EffectDescription kStencilWorks = {
    "StencilWorks", "masks the effects drawn after it by a texture's alpha (draws nothing itself)", kStencilParams};

const RegisterEffect<StencilWorks> kRegistration(kStencilWorks);

// Member order and the 24-byte size must match D3DFVF_XYZRHW | D3DFVF_TEX1, because the device
// reads the array raw with sizeof as the stride.
struct MaskVertex {
  float x, y, z, rhw;
  float u, v;
};

struct FillVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
};

// Each mode block writes these same six states, so a mode inherits none of them from the mode
// before. The stencil-fail and depth-fail operations are not among them; kMaskRestore puts those
// back.
void StencilStates(bool enable, uint32_t pass, uint32_t func, uint32_t mask, uint32_t writeMask, uint32_t ref) {
  gDevice->SetRenderState(D3DRS_STENCILENABLE, enable ? 1 : 0);
  gDevice->SetRenderState(D3DRS_STENCILPASS, pass);
  gDevice->SetRenderState(D3DRS_STENCILFUNC, func);
  gDevice->SetRenderState(D3DRS_STENCILMASK, mask);
  gDevice->SetRenderState(D3DRS_STENCILWRITEMASK, writeMask);
  gDevice->SetRenderState(D3DRS_STENCILREF, ref);
}

}  // namespace

StencilWorksStates& StencilWorksStates::Instance() {
  static StencilWorksStates instance;
  return instance;
}

// The order of recording gives each block its number, and Render passes the mode in as that
// number, so inserting a block would shift those after it.
void StencilWorksStates::Record() {
  // 0: stencil off, neutral settings.
  BeginBlock();
  StencilStates(false, D3DSTENCILOP_KEEP, D3DCMP_ALWAYS, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
  EndBlock();
  // 1: draw where bit 0 is 0.
  BeginBlock();
  // The device compares (ref & mask) with (stencil & mask): with mask 1 and ref 0, a stencil value
  // of 6 passes and 7 does not. Write mask 0 keeps the drawing from altering the mask.
  StencilStates(true, D3DSTENCILOP_KEEP, D3DCMP_EQUAL, 1, 0, 0);
  EndBlock();
  // 2: draw where bit 0 is 1.
  BeginBlock();
  StencilStates(true, D3DSTENCILOP_KEEP, D3DCMP_NOTEQUAL, 1, 0, 0);
  EndBlock();
  // 3: drawing sets bit 0.
  BeginBlock();
  StencilStates(true, D3DSTENCILOP_REPLACE, D3DCMP_ALWAYS, 0, 1, 1);
  EndBlock();
  // 4: drawing clears bit 0.
  BeginBlock();
  StencilStates(true, D3DSTENCILOP_ZERO, D3DCMP_ALWAYS, 0, 1, 0);
  EndBlock();
  // 5: drawing inverts bit 0.
  BeginBlock();
  StencilStates(true, D3DSTENCILOP_INVERT, D3DCMP_ALWAYS, 0, 1, 0);
  EndBlock();
  // 6: mask pass 1 writes depth only where the mask's alpha passes the alpha test.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_LIGHTING, 0);
  gDevice->SetRenderState(D3DRS_STENCILENABLE, 0);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  gDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  EndBlock();
  // 7: mask pass 2 turns the depth test's verdict into bit 0.
  BeginBlock();
  // Colour writes are not set here; they are still off from block 6, so this block must follow it.
  gDevice->SetRenderState(D3DRS_STENCILENABLE, 1);
  gDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  gDevice->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_ZERO);
  gDevice->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_ZERO);
  gDevice->SetRenderState(D3DRS_STENCILMASK, 0);
  gDevice->SetRenderState(D3DRS_STENCILWRITEMASK, 1);
  gDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  gDevice->SetRenderState(D3DRS_STENCILREF, 1);
  gDevice->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  EndBlock();
  // 8: back to the 3D defaults.
  BeginBlock();
  gDevice->SetRenderState(D3DRS_LIGHTING, 1);
  // The mode blocks do not set these two operations. Without the reset, modes 3 to 5 would zero
  // bit 0 wherever a drawn pixel fails the depth test.
  gDevice->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  gDevice->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
  gDevice->SetRenderState(D3DRS_STENCILREF, 0);
  gDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  gDevice->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                      D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
  EndBlock();
}

StencilWorks::StencilWorks(const ParamList& params) : mode(params[0].asInt), maskName(params[1].text) {
  // Larger modes would reach the mask-building blocks; they switch the stencil off instead.
  if (mode < kOff || mode > kInvert) mode = kOff;
  threshold.Unpack(params[2].text);
}

void StencilWorks::Render(int32_t localTime) {
  TextureLibrary* library = TextureLibrary::Instance();
  const ::Texture* entry = library ? library->FindTexture(maskName) : nullptr;
  gfx::Texture* mask = entry ? entry->texture.Get() : nullptr;
  StencilWorksStates& states = StencilWorksStates::Instance();
  Target* targets = Target::Instance();

  // Without a mask, kSet and kInvert still select the target, but the last test then skips both
  // mask passes.
  if (targets && target >= 0 && (mode == kSet || mode == kInvert || (mask && mode != kOff)) &&
      targets->Select(unsigned(target), mask != nullptr, mask == nullptr, 2, 0) && mask) {
    const Viewport& vp = targets->GetEntry(unsigned(target))->viewport;
    // Pixel centres lie on whole coordinates for pre-transformed vertices, so the half-pixel shift
    // lines texels up with pixels: a viewport at 0 of width 640 spans -0.5 to 639.5.
    const float x0 = float(vp.X) - 0.5f, y0 = float(vp.Y) - 0.5f;
    const float x1 = float(vp.X + vp.Width) - 0.5f, y1 = float(vp.Y + vp.Height) - 0.5f;

    // Depth 0.5 where the mask's alpha reaches the threshold (colour writes are off).
    states.Apply(StencilWorksStates::kMaskAlpha);
    // Clamped first because the alpha reference is a value from 0 to 255: a level of 0.5 gives
    // 127.5, cut to 127.
    const float level = effects::Clamp01(threshold.Evaluate(localTime));
    gDevice->SetRenderState(D3DRS_ALPHAREF, uint32_t(level * 255.0f));
    gDevice->SetTexture(0, mask);
    const MaskVertex quad[4] = {{x0, y0, 0.5f, 2.0f, 0.0f, 0.0f},
                                {x1, y0, 0.5f, 2.0f, 1.0f, 0.0f},
                                {x0, y1, 0.5f, 2.0f, 0.0f, 1.0f},
                                {x1, y1, 0.5f, 2.0f, 1.0f, 1.0f}};
    gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1);
    gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(MaskVertex));

    // Behind that depth the test fails and bit 0 becomes 0; elsewhere it becomes 1.
    states.Apply(StencilWorksStates::kMaskStencil);
    gDevice->SetTexture(0, nullptr);
    constexpr uint32_t kRed = 0xFFFF0000u;
    // Depth 0.75 lies behind the first quad's 0.5, and rhw is 1 / 0.75. The red does not show,
    // since colour writes are still off.
    const FillVertex fill[4] = {{x0, y0, 0.75f, 1.3333334f, kRed},
                                {x1, y0, 0.75f, 1.3333334f, kRed},
                                {x0, y1, 0.75f, 1.3333334f, kRed},
                                {x1, y1, 0.75f, 1.3333334f, kRed}};
    gDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    gDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, fill, sizeof(FillVertex));
    // The restore sets the stencil reference to 0, so it must run before the mode block: kSet
    // needs reference 1.
    states.Apply(StencilWorksStates::kMaskRestore);
  }

  // Applied even when no mask was built; the mode then works on whatever bit 0 already holds.
  states.Apply(size_t(mode));
  if (gDisplaySetup) gDisplaySetup->stencilMaskActive = mode != kOff;
}
