// The demo script (demo_script.bin) as the player loads it: taken from the data-file table,
// parsed into commands whose effects the registry creates (every effect of the player is
// linked in, over empty render-target, texture, shader and scene tables), then every command
// run once from the start to the end of time.
#include <cstdint>
#include <vector>

#include "datastore/data_files.h"
#include "fuzz_support.h"
#include "resources/shader_library.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"
#include "timeline/load_script.h"
#include "timeline/timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool tables = [] {
    fuzz::SharedDevice();
    DataFiles none;
    Target::CreateInstance(none);
    TextureLibrary::CreateInstance(none, nullptr);
    ShaderLibrary::CreateInstance(none);
    CreateSceneLibrary();
    return true;
  }();
  (void)tables;
  DataFiles files;
  files.Add("demo_script.bin", std::vector<uint8_t>(data, data + size));
  Timeline timeline;
  FUZZ_EXPECT_REFUSAL({
    LoadScript(timeline, files);
    timeline.Rewind();
    timeline.RunDueCommands(INT32_MAX);
  });
  timeline.DestroyAll();
  return 0;
}
