/*
 * Finds one scene by name when the effect is built, then passes it to the scene renderer with the
 * target, the camera number and a mirror plane whenever the effect is rendered. The effect holds a
 * bare pointer that it does not free, so the scene must outlive it.
 */
#include "effects/scene_effect.h"

#include <string>

#include "render/scene_renderer.h"
#include "scene/scene_library.h"

namespace {

constexpr ParamDescription kSceneParams[] = {
    {"scene", ParamForm::kScene, "the scene to play, as scenes.bin lists it", "the player stops: Scene \"\" not found"},
    {"camera", ParamForm::kInt, "the scene's camera to look through (a number the scene lacks means camera 0)",
     "camera 0", false, 0},
    {"mirror_a", ParamForm::kFloat, "the mirror plane a, b, c, d the view is reflected about (all 0: none)",
     "0 (the plane is read only when mirror_a is given)", true},
    {"mirror_b", ParamForm::kFloat, "see mirror_a", "0", true},
    {"mirror_c", ParamForm::kFloat, "see mirror_a", "0", true},
    {"mirror_d", ParamForm::kFloat, "see mirror_a", "0", true},
};
constexpr EffectDescription kSceneEffect = {"Scene", "plays a 3D scene through one of its cameras", kSceneParams};

const RegisterEffect<BinarySceneContainer> registerScene(kSceneEffect);

}  // namespace

BinarySceneContainer::BinarySceneContainer(const ParamList& params) : camera(params[1].asInt) {
  const std::string& name = params[0].text;
  const SceneLibrary* library = SceneLibrary::Instance();
  // A missing library and an unknown name end in the same thrown string, so the other methods can
  // dereference the scene without a check.
  scene = library ? library->FindScene(name) : nullptr;
  if (!scene) throw "Scene \"" + name + "\" not found";
  // A shorter list leaves the plane at its zero initialisers, which means no mirror.
  if (params.size() > 2)
    for (size_t i = 0; i < 4; ++i) mirrorPlane[i] = params[2 + i].asFloat;
}

void BinarySceneContainer::Render(int32_t localTime) {
  render::RenderScene(localTime, *scene, unsigned(target), camera, mirrorPlane);
}

void BinarySceneContainer::Seek(int32_t localTime) { render::ReplayParticles(*scene, localTime); }

void BinarySceneContainer::ReleaseStates() { render::ReleaseSceneStateBlocks(*scene); }
