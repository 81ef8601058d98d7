#include "scene/scene.h"

#include <algorithm>

#include "datastore/data_files.h"
#include "datastore/progress.h"
#include "display/display_setup.h"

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

void Scene::Clear() {
  cameras.clear();
  lights.clear();
  mappedLights.clear();
  opaqueObjects.clear();
  translucentObjects.clear();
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
  for (const std::string& name : names)
    for (auto& material : materials)
      if (material->orig_name == name) material->Unpack(materialRecords.Get(name));

  const KeyValueRecord lightRecords(pack.Get("MappedLights"));
  for (size_t i = 0; i < mappedLights.size(); ++i) {
    const std::string& value = lightRecords.GetAt(int(i));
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

// ---- SceneLibrary ----

namespace {
SceneLibrary* g_sceneLibrary = nullptr;
}

SceneLibrary* SceneLibrary::Instance() { return g_sceneLibrary; }

SceneLibrary* SceneLibrary::CreateInstance() {
  if (!g_sceneLibrary) g_sceneLibrary = new SceneLibrary();
  return g_sceneLibrary;
}

void SceneLibrary::DestroyInstance() {
  delete g_sceneLibrary;
  g_sceneLibrary = nullptr;
}

SceneLibrary::~SceneLibrary() {
  scenes_.clear();
  geometry_.Clear();
}

void SceneLibrary::LoadScenes(DataFiles& files, ProgressSink* progress) {
  std::vector<uint8_t> bytes;
  files.Take("scenes.bin", bytes);
  const KeyValueRecord list(bytes);
  if (list.Get("Type") != "SceneList") return;

  std::vector<std::string> keys;
  list.Keys(keys);
  const int n = int(keys.size());
  for (int i = 0; i < n; ++i) {
    const std::string& key = keys[size_t(i)];
    if (key == "Type") continue;
    auto scene = std::make_unique<Scene>();
    scene->params.filename = key;
    LoadSceneFile(*scene, files, geometry_, files.archiveName());
    scene->ApplyScenePack(list.Get(key));
    scene->group = files.archiveName();
    scene->SplitByTranslucency();
    scene->ReleaseSceneStateBlocks();
    scenes_[key] = std::move(scene);
    if (progress) progress->Draw(((100 * i) / n) * 4 / 10);
  }

  GeometryBuildContext context;
  VertexProcessingFlags flags;
  context.device = gDevice;
  context.dataFiles = &files;
  context.progress = progress;
  if (gDisplaySetup) {
    context.caps = &gDisplaySetup->caps;
    flags = {gDisplaySetup->plainVP, gDisplaySetup->blend2VP, gDisplaySetup->blend4VP, gDisplaySetup->shaderVP};
  }
  // Without a display (tools) the limits are zero and only empty tables build.
  static const gfx::Caps kNoCaps{};
  if (!context.caps) context.caps = &kNoCaps;
  context.flags = &flags;
  for (const auto& [name, scene] : scenes_) context.maxSceneBones = std::max(context.maxSceneBones, scene->maxBones);
  geometry_.BuildGeometryBuffers(context);
  if (gDisplaySetup) {
    gDisplaySetup->plainVP = flags.plainVP;
    gDisplaySetup->blend2VP = flags.blend2VP;
    gDisplaySetup->blend4VP = flags.blend4VP;
    gDisplaySetup->shaderVP = flags.shaderVP;
  }

  for (const auto& [name, scene] : scenes_) {
    for (auto* object : scene->opaqueObjects) object->BindGeometry(geometry_);
    for (auto* object : scene->translucentObjects) object->BindGeometry(geometry_);
  }
}

Scene* SceneLibrary::FindScene(const std::string& name) const {
  const auto found = scenes_.find(name);
  return found == scenes_.end() ? nullptr : found->second.get();
}

void SceneLibrary::InvalidateAllScenes() {
  for (const auto& [name, scene] : scenes_) scene->ReleaseSceneStateBlocks();
}
