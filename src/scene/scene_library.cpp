#include "scene/scene_library.h"

SceneLibrary* gSceneLibrary = nullptr;

void CreateSceneLibrary() {
  if (!gSceneLibrary) gSceneLibrary = new SceneLibrary;
}

void DestroySceneLibrary() {
  delete gSceneLibrary;
  gSceneLibrary = nullptr;
}
