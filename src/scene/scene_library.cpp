/*
 * Loads the listed scenes into one map and builds the geometry buffers they share. Each scene is
 * read from its file, overlaid with its stored settings, shown to the installed handler and sorted
 * by translucency. Geometry names gather in the shared table meanwhile, so the buffers are built
 * after the last scene and drawables are bound after that. A single process-wide instance is
 * created and destroyed through the free functions.
 */
#include "scene/scene_library.h"

#include <algorithm>

#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "datastore/progress.h"
#include "display/display_setup.h"
#include "display/loading_screen.h"

// ---- SceneLibrary ----

namespace {

// A function-local static is constructed on first use, so the handler can be set before any
// library exists.
std::function<void(Scene&)>& SceneLoadedHandler() {
  static std::function<void(Scene&)> handler;
  return handler;
}

}  // namespace

void SetSceneLoadedHandler(std::function<void(Scene&)> handler) { SceneLoadedHandler() = std::move(handler); }

SceneLibrary* gSceneLibrary = nullptr;

void CreateSceneLibrary() {
  if (!gSceneLibrary) gSceneLibrary = new SceneLibrary();
}

// Resetting the pointer lets Instance report null and a later create start afresh.
void DestroySceneLibrary() {
  delete gSceneLibrary;
  gSceneLibrary = nullptr;
}

SceneLibrary* SceneLibrary::Instance() { return gSceneLibrary; }

SceneLibrary* SceneLibrary::CreateInstance() {
  CreateSceneLibrary();
  return gSceneLibrary;
}

void SceneLibrary::DestroyInstance() { DestroySceneLibrary(); }

void SceneLibrary::LoadSceneList() {
  if (gDataFiles) LoadScenes(*gDataFiles, gLoadingScreen);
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
    // Comes after the load, which creates the materials and lights that the pack addresses, and
    // before the split, which reads those materials.
    scene->ApplyScenePack(list.Get(key));
    if (SceneLoadedHandler()) SceneLoadedHandler()(*scene);
    scene->group = files.archiveName();
    scene->SplitByTranslucency();
    scene->ReleaseSceneStateBlocks();
    scenes_[key] = std::move(scene);
    // Loading fills the first 40 percent: with 5 keys, i = 4 gives 80 * 4 / 10 = 32. The "Type"
    // key counts in n.
    if (progress) progress->Draw(((100 * i) / n) * 4 / 10);
  }

  GeometryBuildContext context;
  VertexProcessingFlags flags;
  context.device = gDevice;
  context.dataFiles = &files;
  context.progress = progress;
  if (gDisplaySetup) {
    context.caps = &gDisplaySetup->caps;
    // The build gets a pointer to this copy; the values are written back afterwards so that the
    // display setup takes over any change.
    flags = {gDisplaySetup->plainVP, gDisplaySetup->blend2VP, gDisplaySetup->blend4VP, gDisplaySetup->shaderVP};
  }
  // Without a display (tools) the limits are zero and only empty tables build.
  static const gfx::Caps kNoCaps{};
  if (!context.caps) context.caps = &kNoCaps;
  context.flags = &flags;
  // The buffers are shared, so the largest count decides: scenes with 2 and 4 bones give 4.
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
