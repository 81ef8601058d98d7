/*
 * Draws two blurs as sums of weighted, shifted copies of a texture or render target that is looked
 * up by name at each drawing. The first blurs across into an intermediate target, then down from
 * there into the effect's own target. The second works out all its zoomed and turned copies first,
 * then splits them into passes of at most four. In both, one draw lays down the base and later
 * draws add to it through the device's blend state, so a target must be selected before its draws,
 * and the draw order matters.
 */
#include "effects/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "effects/drawing.h"
#include "resources/painter.h"
#include "resources/target.h"
#include "resources/texture_library.h"

using namespace gfx;

namespace {

// The constructor reads its parameters by position, so the order of this table and the indices
// used there must change together.
constexpr ParamDescription kBlurParams[] = {
    {"source", ParamForm::kTexture, "the texture or render target (\"<Target N>\") to blur",
     "no texture: nothing is drawn"},
    {"intermediate", ParamForm::kTarget, "the off-screen render target that holds the horizontal pass",
     "target 0, which cannot hold it: nothing is drawn", false, 1, Target::kMaxEntries - 1},
    {"radius", ParamForm::kCurve,
     "the spacing of the nine taps: radius texels of the source across (scaled to the intermediate's shape), radius "
     "pixels of the intermediate down, so the blur reaches 4 x radius; once the spacing passes 2 or 3 pixels the taps "
     "show as bands; 0 or less copies the source",
     "constant 0: the source is copied unblurred"},
};
constexpr EffectDescription kBlur = {"Blur", "a nine-tap blur of a texture or render target, with an animated radius",
                                     kBlurParams};

constexpr ParamDescription kRadialBlurParams[] = {
    {"source", ParamForm::kTexture, "the texture or render target (\"<Target N>\") to blur",
     "no texture: nothing is drawn"},
    {"accumulate", ParamForm::kInt, "0: the first copies replace the target's pixels; 1: every copy adds to them",
     "0", false, 0, 1},
    {"samples", ParamForm::kInt, "the number of copies summed, each a little more zoomed and turned",
     "0: nothing is drawn", false, 1, kMaxRadialBlurSamples},
    {"zoom", ParamForm::kCurve, "the zoom of the last copy (1: none, above 1: a zoom blur)",
     "constant 0: the copies grow to twice the size"},
    {"centre_x", ParamForm::kCurve, "the centre across the source, 0 (left) to 1 (right)", "constant 0: the left edge"},
    {"centre_y", ParamForm::kCurve, "the centre down the source, 0 (top) to 1 (bottom)", "constant 0: the top edge"},
    {"spin", ParamForm::kCurve, "the turn of the last copy in degrees (a spin blur)", "constant 0: no turn"},
};
constexpr EffectDescription kRadialBlur = {
    "RadialBlur", "sums copies of a texture, each zoomed and turned a little more about an animated centre",
    kRadialBlurParams};

const RegisterEffect<Blur> registerBlur(kBlur);
const RegisterEffect<RadialBlur> registerRadialBlur(kRadialBlur);

// The library entry of a name, when it holds a device texture.
::Texture* FindSource(const std::string& name) {
  // The leading :: picks the library's entry type; the using directive also makes gfx::Texture,
  // the device's texture, visible here.
  TextureLibrary* library = TextureLibrary::Instance();
  ::Texture* entry = library ? library->FindTexture(name) : nullptr;
  return entry && entry->texture ? entry : nullptr;
}

// One sample covering the rectangle (u0, v0)-(u1, v1) of the texture.
SampleQuad::Coords Sample(float u0, float v0, float u1, float v1) {
  SampleQuad::Coords c;
  // Corner order is top left, top right, bottom left, bottom right. Code that moves single corners
  // relies on finding u in uv[i][0] and v in uv[i][1].
  const float corners[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
  for (int i = 0; i < 4; ++i) {
    c.uv[i][0] = corners[i][0];
    c.uv[i][1] = corners[i][1];
  }
  return c;
}

// Draws the centre tap over rect, replacing the target, then the eight side taps at
// offsets of 1 to 4 steps along (du, dv), added.
void NineTaps(const Rect& rect, gfx::Texture* texture, float uMax, float vMax, float du, float dv) {
  SampleQuad quad;
  quad.rect = rect;
  quad.texture = texture;
  quad.count = 1;
  quad.weight1 = 39;
  quad.coords = {Sample(0, 0, uMax, vMax)};
  DrawSamples(quad);

  // The first weight serves the first two samples of a group and the second the other two, so the
  // steps below come in plus and minus pairs: 1 and -1 at 34, 2 and -2 at 30, then 3 and -3 at 25,
  // 4 and -4 at 20. With the centre's 39 that makes 257, about the 255 of a plain copy.
  const int weights[2][2] = {{34, 30}, {25, 20}};
  for (int group = 0; group < 2; ++group) {
    quad.count = 4;
    quad.weight1 = weights[group][0];
    quad.weight2 = weights[group][1];
    quad.coords.clear();
    const int base = group * 2 + 1;
    for (int step : {base, -base, base + 1, -(base + 1)})
      quad.coords.push_back(Sample(du * float(step), dv * float(step), uMax + du * float(step), vMax + dv * float(step)));
    // Blending comes on only after the centre tap, which has to overwrite what the target held. It
    // is left on at the end, so the caller selects the next target before another replacing draw.
    gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    DrawSamples(quad);
  }
}

// Turns origin and size into edges, right and bottom exclusive: X 10 with Width 100 gives 10 to
// 110.
Rect ViewportRect(const Viewport& vp) {
  return {int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width), int32_t(vp.Y + vp.Height)};
}

}  // namespace

Blur::Blur(const ParamList& params) : sourceName(params[0].text), intermediate(params[1].asInt) {
  radius.Unpack(params[2].text);
}

void Blur::Render(int32_t localTime) {
  const ::Texture* source = FindSource(sourceName);
  Target* targets = Target::Instance();
  if (!source || !targets) return;
  // The intermediate is checked before the radius is known, so even the plain copy at radius 0
  // needs a valid one.
  const TargetEntry* middle = intermediate > 0 ? targets->GetEntry(unsigned(intermediate)) : nullptr;
  if (!middle || !middle->texture) return;

  // A plain texture is sampled whole, 0 to 1; a render target only over the extent reported for
  // it.
  float uS = 1, vS = 1;
  if (!sourceName.empty() && sourceName[0] == '<' && !effects::TargetExtent(effects::TargetDigit(sourceName), uS, vS))
    return;
  float uI, vI;
  targets->GetTexCoordExtent(unsigned(intermediate), uI, vI);
  const float r = radius.Evaluate(localTime);

  // Written as a negation so that a NaN radius also ends in the plain copy.
  if (!(r > 0)) {
    effects::SelectTarget(target, 0);
    SampleQuad quad;
    quad.rect = effects::TargetRect(target);
    quad.texture = source->texture.Get();
    quad.count = 1;
    quad.weight1 = 255;
    quad.coords = {Sample(0, 0, uS, vS)};
    DrawSamples(quad);
    return;
  }

  // Horizontal pass into the intermediate target.
  effects::SelectTarget(intermediate, 0);
  const Viewport& mv = middle->viewport;
  // With radius 2, a source 512 high, uS 1 and a 1024 x 512 viewport, the step is 2 / 512 / 2, or
  // 1/512 of the texture's width.
  const float step = r * uS / float(source->height) / (float(mv.Width) / float(mv.Height));
  NineTaps(ViewportRect(mv), source->texture.Get(), uS, vS, step, 0);

  // Vertical pass into the effect's target.
  effects::SelectTarget(target, 0);
  const float stepV = r * vI / float(mv.Height);
  NineTaps(effects::TargetRect(target), middle->texture.Get(), uI, vI, 0, stepV);
}

// Weights are whole numbers that must add up to 255, so the last copy takes the rounding
// remainder. For n = 10, nine copies weigh 25 and the last 30, in passes of 4, 4, 1 and 1.
std::vector<RadialPass> RadialPasses(int n) {
  std::vector<RadialPass> passes;
  if (n < 1) return passes;
  const int l = 255 / n;
  const int h = 255 - (n - 1) * l;
  for (int o = 0; o < n;) {
    int count = std::min(4, n - o);
    // A heavier last copy cannot share its weight slot: a pass of four would give it to two
    // copies, and so would a pass of two. Four left become 3 and 1, two left become 1 and 1; a
    // pass of three has its third copy alone in the second slot.
    if (h != l) {
      if (n - o == 4) count = 3;
      if (count == 2) count = 1;
    }
    RadialPass pass{o, count, l, l};
    if (o + count == n) (count < 3 ? pass.weight1 : pass.weight2) = h;
    passes.push_back(pass);
    o += count;
  }
  return passes;
}

RadialBlur::RadialBlur(const ParamList& params)
    : sourceName(params[0].text), accumulate(params[1].asInt), samples(params[2].asInt) {
  zoom.Unpack(params[3].text);
  centreX.Unpack(params[4].text);
  centreY.Unpack(params[5].text);
  spin.Unpack(params[6].text);
  // Names without the prefix leave sourceTarget at its initial value; a prefix with no number
  // after it gives -1, which Render samples as a whole texture.
  if (sourceName.compare(0, 8, "<Target ") == 0 && std::sscanf(sourceName.c_str() + 8, "%d", &sourceTarget) != 1)
    sourceTarget = -1;
}

void RadialBlur::Render(int32_t localTime) {
  const Rect dest = effects::TargetRect(target);
  float uS = 1, vS = 1;
  if (sourceTarget >= 0 && !effects::TargetExtent(sourceTarget, uS, vS)) return;
  const ::Texture* source = FindSource(sourceName);
  if (!source) return;

  effects::SelectTarget(target, accumulate != 0 ? 1 : 0);
  const int n = std::min(samples, kMaxRadialBlurSamples);
  if (n < 1) return;

  const float z = zoom.Evaluate(localTime);
  const float fx = centreX.Evaluate(localTime), fy = centreY.Evaluate(localTime);
  const float cx = fx * uS, cy = fy * vS;
  const float a = spin.Evaluate(localTime) * 0.017453292f;
  const float w = float(dest.right - dest.left), h = float(dest.bottom - dest.top);
  const float toSquare = (h / w) * (h / w), fromSquare = (w / h) * (w / h);

  std::vector<SampleQuad::Coords> copies(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    // A single copy is drawn neither zoomed nor turned.
    const float f = n > 1 ? float(k) / float(n - 1) : 0.0f;
    // The sampled rectangle shrinks by the share d while the centre keeps its place. With zoom 1.2
    // and centre 0.5, the last copy has d = 0.2 and spans 0.1 to 0.9 of the source, so it appears
    // enlarged.
    const float d = (z - 1) * f;
    const float angle = a * f;
    const float c = std::cos(angle), s = std::sin(angle);
    const SampleQuad::Coords rect =
        Sample(fx * d * uS, fy * d * vS, (1 - (1 - fx) * d) * uS, (1 - (1 - fy) * d) * vS);
    for (int corner = 0; corner < 4; ++corner) {
      const float du = rect.uv[corner][0] - cx;
      // The two factors are reciprocals, so at angle 0 every corner comes back unchanged apart
      // from rounding.
      const float j = (rect.uv[corner][1] - cy) * toSquare;
      copies[size_t(k)].uv[corner][0] = cx + c * du - s * j;
      copies[size_t(k)].uv[corner][1] = cy + (s * du + c * j) * fromSquare;
    }
  }

  bool first = true;
  for (const RadialPass& pass : RadialPasses(n)) {
    // Only the first pass may replace the target, and only when not accumulating; later passes
    // would otherwise erase the copies already summed.
    if (!first || accumulate != 0) gDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    first = false;
    SampleQuad quad;
    quad.rect = dest;
    quad.texture = source->texture.Get();
    quad.count = pass.count;
    quad.weight1 = pass.weight1;
    quad.weight2 = pass.weight2;
    // Passes follow one another without gaps or overlap, so each copy is drawn exactly once.
    quad.coords.assign(copies.begin() + pass.first, copies.begin() + pass.first + pass.count);
    DrawSamples(quad);
  }
}
