#pragma once
// The scenes of the show with their geometry.
//
// Stand-in: no scene format is read yet, so the library stays empty; a script that names
// a scene fails to load at its Animate command ("Unsupported effect").
class SceneLibrary {
 public:
  // Loads "scenes.bin" and every scene it lists; the stand-in loads none.
  void LoadSceneList() {}
  // After a device reset every scene rebuilds its device state on next use.
  void InvalidateAllScenes() {}
};

extern SceneLibrary* gSceneLibrary;
void CreateSceneLibrary();
void DestroySceneLibrary();
