/*
 * Resolves a scene by name once, in the constructor, and afterwards forwards each call to the
 * scene renderer with the pointer kept from that lookup.
 */
#include "effects/scene_effect.h"

#include <string>

#include "render/scene_renderer.h"
#include "scene/scene_library.h"

namespace {

const RegisterEffect<BinarySceneContainer> registerScene("Scene");

}  // namespace

BinarySceneContainer::BinarySceneContainer(const ParamList& params) : camera(params[1].asInt) {
  const std::string& name = params[0].text;
  const SceneLibrary* library = SceneLibrary::Instance();
  // A missing library ends in the same throw as an unknown name, so construction succeeds only
  // with a non-null scene.
  scene = library ? library->FindScene(name) : nullptr;
  if (!scene) throw "Scene \"" + name + "\" not found";
  if (params.size() > 2)
    for (size_t i = 0; i < 4; ++i) mirrorPlane[i] = params[2 + i].asFloat;
}

void BinarySceneContainer::Render(int32_t localTime) {
  render::RenderScene(localTime, *scene, unsigned(target), camera, mirrorPlane);
}

void BinarySceneContainer::Seek(int32_t localTime) { render::ReplayParticles(*scene, localTime); }

void BinarySceneContainer::ReleaseStates() { render::ReleaseSceneStateBlocks(*scene); }
