/*
 * Ends each owner of loaded data in turn; effects go with their Animate commands, so scenes and
 * targets must outlast the first call.
 */
#include "shell/release_demo.h"

#include "datastore/data_files_instance.h"
#include "render/shadow_mapper.h"
#include "resources/shader_library.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"
#include "timeline/timeline.h"

void ReleaseDemo() {
  TheTimeline().DestroyAll();
  DestroySceneLibrary();
  ShaderLibrary::DestroyInstance();
  TextureLibrary::DestroyInstance();
  DestroyShadowMapper();
  Target::DestroyInstance();
  DestroyDataFiles();
}
