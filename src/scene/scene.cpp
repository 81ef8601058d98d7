/*
 * Keeps one scene's data between loading and drawing: empties it, lays stored settings over it and
 * sorts its drawables. After the file reader has filled the tree and the lists, ApplyScenePack
 * overrides parameters by name or position, and SplitByTranslucency then sorts by the materials as
 * they stand. The lists are plain pointers into the tree that roots owns, so they are usable only
 * while that tree lives.
 */
#include "scene/scene.h"

#include <algorithm>


// ---- SCENEPARAMS ----

std::string SCENEPARAMS::Pack() const {
  KeyValueRecord r;
  r.Set("Type", "Scene");
  r.Set("filename", filename);
  r.SetBytes("fog_percentage", &fog_percentage, 4);
  r.SetBytes("bg_color", &bg_color, 4);
  r.SetBytes("fog_color", &fog_color, 4);
  r.SetBytes("ambient_color", &ambient_color, 4);
  return r.Serialize();
}

void SCENEPARAMS::Unpack(const std::string& text) {
  const KeyValueRecord r(text);
  if (r.Get("Type") != "Scene") return;
  r.GetBytes("fog_percentage", &fog_percentage, 4);
  r.GetBytes("bg_color", &bg_color, 4);
  r.GetBytes("fog_color", &fog_color, 4);
  r.GetBytes("ambient_color", &ambient_color, 4);
}

// ---- Scene ----

Scene::~Scene() { Clear(); }

// The lists go before the tree they point into, and the tree before the materials its objects
// refer to. params and group are kept, so a reload still knows its filename.
void Scene::Clear() {
  cameras.clear();
  lights.clear();
  mappedLights.clear();
  opaqueObjects.clear();
  translucentObjects.clear();
  reflectiveObjects.clear();
  particleSystems.clear();
  roots.clear();
  materials.clear();
  maxBones = 0;
  sceneLength = 0;
  lastUpdateTime = -1;
  sceneBlock.Release();
  lightOffBlock.Release();
  rebuildStateBlocks = true;
}

void Scene::ApplyScenePack(const std::string& text) {
  const KeyValueRecord pack(text);
  if (pack.Get("Type") != "ScenePack") return;
  params.Unpack(pack.Get("Params"));

  const KeyValueRecord materialRecords(pack.Get("Materials"));
  std::vector<std::string> names;
  materialRecords.Keys(names);
  // Materials that share an orig_name all receive the same record; a name that matches none is
  // passed over.
  for (const std::string& name : names)
    for (auto& material : materials)
      if (material->orig_name == name) material->Unpack(materialRecords.Get(name));

  const KeyValueRecord lightRecords(pack.Get("MappedLights"));
  for (size_t i = 0; i < mappedLights.size(); ++i) {
    const std::string& value = lightRecords.GetAt(int(i));
    // An empty value at position 1 leaves light 1 and those after it with the parameters they
    // have.
    if (value.empty()) break;
    mappedLights[i]->params.Unpack(value);
  }

  const KeyValueRecord systemRecords(pack.Get("ParticleSystems"));
  for (size_t i = 0; i < particleSystems.size(); ++i) {
    const std::string& value = systemRecords.GetAt(int(i));
    if (value.empty()) break;
    particleSystems[i]->params.Unpack(value);
  }
}

namespace {

// An object without a material counts as type 0 and is opaque.
bool OpaqueType(const scene::RenderableObject* object) {
  const int32_t type = object->material ? object->material->translucency_type : 0;
  return type == 0 || type == 6;
}

}  // namespace

void Scene::SplitByTranslucency() {
  std::vector<scene::RenderableObject*> opaque;
  for (auto* object : opaqueObjects) (OpaqueType(object) ? opaque : translucentObjects).push_back(object);
  // Objects that arrived above stay translucent: they were tested already.
  std::vector<scene::RenderableObject*> translucent;
  // With A (type 0) and B (type 5) listed opaque and C (type 6) listed translucent, the result is
  // A, C opaque and B translucent.
  for (auto* object : translucentObjects) (OpaqueType(object) ? opaque : translucent).push_back(object);
  opaqueObjects = std::move(opaque);
  translucentObjects = std::move(translucent);
}

void Scene::ReleaseSceneStateBlocks() {
  sceneBlock.Release();
  lightOffBlock.Release();
  for (auto& material : materials) material->InvalidateStateBlock();
  rebuildStateBlocks = true;
}
