#include "effects/image.h"

#include <cmath>

#include "effects/drawing.h"
#include "render/random_generator.h"
#include "resources/painter.h"
#include "resources/texture_library.h"

using namespace gfx;

namespace {

const RegisterEffect<Image> registerImage("Image");
const RegisterEffect<Frame> registerFrame("Frame");
const RegisterEffect<Noise> registerNoise("Noise");

// What Image and Noise draw with: the library entry's texture (possibly none) and alpha
// reference, and the painter's alpha argument.
struct Source {
  gfx::Texture* texture = nullptr;
  int alphaRef = 0;
  int alpha = -1;
};

// Selects the target (blended draws go over it, copies overwrite it) and looks the texture up.
Source Prepare(int target, const std::string& name, int blendType, animation::Controller1D& opacity, int32_t time) {
  effects::SelectTarget(target, blendType != 0 ? 1 : 0);
  Source source;
  TextureLibrary* library = TextureLibrary::Instance();
  if (const ::Texture* entry = library ? library->FindTexture(name) : nullptr) {
    source.texture = entry->texture.Get();
    source.alphaRef = entry->params.testing_threshold;
  }
  if (blendType != 0) source.alpha = int(std::trunc(effects::Clamp01(opacity.Evaluate(time)) * 255.0f));
  return source;
}

}  // namespace

Image::Image(const ParamList& params) : sourceName(params[0].text), blendType(params[1].asInt) {
  opacity.Unpack(params[2].text);
}

void Image::Render(int32_t localTime) {
  const Source source = Prepare(target, sourceName, blendType, opacity, localTime);
  float texRect[4] = {0, 0, 1, 1};
  // A render target's picture fills only its viewport, which may be smaller than its texture.
  if (!sourceName.empty() && sourceName[0] == '<' &&
      !effects::TargetExtent(effects::TargetDigit(sourceName), texRect[2], texRect[3]))
    return;
  DrawImage(blendType, effects::TargetRect(target), texRect, source.texture, source.alphaRef, source.alpha);
}

Frame::Frame(const ParamList& params) : colour(Color(params[0].asInt)) {}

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
  const float ou = random.Uniform();
  const float ov = random.Uniform();
  const Rect rect = effects::TargetRect(target);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  const float texRect[4] = {ou, ov, ou + float(tiling) * (float(w) / float(h)), ov + float(tiling)};
  DrawImage(blendType, rect, texRect, source.texture, source.alphaRef, source.alpha);
}
