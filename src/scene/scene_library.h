#pragma once
// The scenes of the show: every scene "scenes.bin" lists, loaded once in the third loading
// stage with its parameters, materials, projected lights and particle settings, and the
// geometry table and shared buffers the scenes use.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "geometry/geometry_library.h"
#include "scene/scene.h"

class DataFiles;
class ProgressSink;

class SceneLibrary {
 public:
  SceneLibrary() = default;
  ~SceneLibrary();
  SceneLibrary(const SceneLibrary&) = delete;
  SceneLibrary& operator=(const SceneLibrary&) = delete;

  static SceneLibrary* Instance();
  static SceneLibrary* CreateInstance();
  static void DestroyInstance();

  // Stage 3 of start-up: LoadScenes from the process-wide data-file table, drawing progress
  // on the loading screen.
  void LoadSceneList();

  // Loads every scene "scenes.bin" lists, then builds the shared geometry buffers with the
  // display's device and binds every drawable to its geometry.
  void LoadScenes(DataFiles& files, ProgressSink* progress);
  // Exactly that name, or null.
  Scene* FindScene(const std::string& name) const;
  // Before a device reset: every scene re-records its device state on next use.
  void InvalidateAllScenes();

  const std::map<std::string, std::unique_ptr<Scene>>& scenes() const { return scenes_; }
  GeometryLibrary& geometry() { return geometry_; }

 private:
  // The scenes go before the geometry they point into.
  GeometryLibrary geometry_;
  std::map<std::string, std::unique_ptr<Scene>> scenes_;
};

// Called for every scene once its ScenePack is applied, before its geometry is bound: the
// renderer hands out the shadow maps of its projected lights there, so their textures exist
// before the first frame. An empty function (the default) does nothing.
void SetSceneLoadedHandler(std::function<void(Scene&)> handler);

// The one instance (the same as SceneLibrary::Instance), created in the third loading stage
// and destroyed at shutdown.
extern SceneLibrary* gSceneLibrary;
void CreateSceneLibrary();
void DestroySceneLibrary();
