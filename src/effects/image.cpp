/*
 * Fills or outlines a whole viewport through the painter's DrawImage and DrawOutline. Image and
 * Noise share Prepare, which selects the target, looks the texture up by name and turns the
 * opacity curve into an integer alpha; each then works out its own texture rectangle and passes
 * everything to DrawImage. Noise also takes two values from the shared random generator on every
 * render. Frame uses neither texture nor opacity.
 */
#include "effects/image.h"

#include <cmath>

#include "effects/drawing.h"
#include "render/random_generator.h"
#include "resources/painter.h"
#include "resources/texture_library.h"

using namespace gfx;

namespace {

constexpr const char* kBlendMeaning =
    "0: an opaque copy over the target; 1 to 6: the painter's blend modes: 1 adds, 2 mixes over the target, 3 subtracts from the target, 4 subtracts the target from it, 5 adds over the target darkened by alpha, 6 replaces it with the alpha-scaled picture";

constexpr ParamDescription kImageParams[] = {
    {"source", ParamForm::kTexture, "the texture or render target (\"<Target N>\") to show",
     "no texture: the viewport is filled untextured"},
    {"blend", ParamForm::kInt, kBlendMeaning, "0: an opaque copy", false, 0, 6},
    {"opacity", ParamForm::kCurve, "how much of the picture is drawn, 0 to 1 (clamped); not used by blend 0",
     "constant 0: a blended image draws nothing", true},
};
constexpr EffectDescription kImage = {"Image", "shows a texture or another render target's picture", kImageParams};

constexpr ParamDescription kFrameParams[] = {
    {"colour", ParamForm::kColour, "the colour 0xAARRGGBB of the one-pixel outline", "0: transparent black"},
};
constexpr EffectDescription kFrame = {"Frame", "draws a one-pixel outline around its target's viewport",
                                      kFrameParams};

constexpr ParamDescription kNoiseParams[] = {
    {"source", ParamForm::kTexture, "the texture shown, which should tile", "no texture: the viewport is filled untextured"},
    {"blend", ParamForm::kInt, kBlendMeaning, "0: an opaque copy", false, 0, 6},
    {"opacity", ParamForm::kCurve, "how much of the texture is drawn, 0 to 1 (clamped); not used by blend 0",
     "constant 0: blended noise draws nothing"},
    {"tiling", ParamForm::kInt, "how many times the texture repeats down the viewport",
     "0: one texel stretched over the viewport", false, 1, 4096},
};
constexpr EffectDescription kNoise = {"Noise", "a tiled texture at a new random offset every frame (grain, static)",
                                      kNoiseParams};

const RegisterEffect<Image> registerImage(kImage);
const RegisterEffect<Frame> registerFrame(kFrame);
const RegisterEffect<Noise> registerNoise(kNoise);

// What Image and Noise draw with: the library entry's texture (possibly none) and alpha
// reference, and the painter's alpha argument.
struct Source {
  // A borrowed pointer taken from the library entry, meant to be used within the Render call that
  // fetched it.
  gfx::Texture* texture = nullptr;
  int alphaRef = 0;
  // Stays -1 for blend 0, which never evaluates the opacity curve; otherwise 0 to 255.
  int alpha = -1;
};

// Selects the target (blended draws go over it, copies overwrite it) and looks the texture up.
Source Prepare(int target, const std::string& name, int blendType, animation::Controller1D& opacity, int32_t time) {
  effects::SelectTarget(target, blendType != 0 ? 1 : 0);
  Source source;
  TextureLibrary* library = TextureLibrary::Instance();
  // The leading :: names the library's Texture, as the bare name would clash with gfx::Texture.
  // Without a library or a matching entry the texture stays null and the viewport is filled
  // untextured.
  if (const ::Texture* entry = library ? library->FindTexture(name) : nullptr) {
    source.texture = entry->texture.Get();
    source.alphaRef = entry->params.testing_threshold;
  }
  // Truncated, so 0.5 gives 127 and only a full 1 reaches 255.
  if (blendType != 0) source.alpha = int(std::trunc(effects::Clamp01(opacity.Evaluate(time)) * 255.0f));
  return source;
}

}  // namespace

Image::Image(const ParamList& params) : sourceName(params[0].text), blendType(params[1].asInt) {
  opacity.Unpack(params[2].text);
}

void Image::Render(int32_t localTime) {
  const Source source = Prepare(target, sourceName, blendType, opacity, localTime);
  // Left, top, right and bottom in texture coordinates. An ordinary texture is shown whole; for a
  // render target name, TargetExtent replaces the last two with the end of its usable area.
  float texRect[4] = {0, 0, 1, 1};
  // A render target's picture fills only its viewport, which may be smaller than its texture.
  if (!sourceName.empty() && sourceName[0] == '<' &&
      !effects::TargetExtent(effects::TargetDigit(sourceName), texRect[2], texRect[3]))
    return;
  DrawImage(blendType, effects::TargetRect(target), texRect, source.texture, source.alphaRef, source.alpha);
}

Frame::Frame(const ParamList& params) : colour(Color(params[0].asInt)) {}

// The outline does not change with time, and the target is selected as for a blended draw because
// the inside of the viewport is left undrawn.
void Frame::Render(int32_t) {
  effects::SelectTarget(target, 1);
  DrawOutline(colour, effects::TargetRect(target));
}

Noise::Noise(const ParamList& params)
    : sourceName(params[0].text), blendType(params[1].asInt), tiling(params[3].asInt) {
  opacity.Unpack(params[2].text);
}

void Noise::Render(int32_t localTime) {
  const Source source = Prepare(target, sourceName, blendType, opacity, localTime);
  RandomGenerator& random = RandomGenerator::Instance();
  // Both offsets are taken before the size check, so even an empty viewport advances the shared
  // generator by two values.
  const float ou = random.Uniform();
  const float ov = random.Uniform();
  const Rect rect = effects::TargetRect(target);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // An empty viewport has nothing to fill, and a zero height would divide by zero in the next
  // line.
  if (w <= 0 || h <= 0) return;
  // Scaling the horizontal span by w / h keeps the tiles square: on 640 x 480, tiling 3 repeats
  // the texture three times down and four times across, 160 pixels each. The coordinates run past
  // 1, so the repeats rely on wrapped texture addressing.
  const float texRect[4] = {ou, ov, ou + float(tiling) * (float(w) / float(h)), ov + float(tiling)};
  DrawImage(blendType, rect, texRect, source.texture, source.alphaRef, source.alpha);
}
