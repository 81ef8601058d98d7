// The scene library's whole load, as the third loading stage runs it: "scenes.bin" (the
// scene list with each scene's ScenePack record), the scene files it names and their
// geometry files with subdivision, packed into shared buffers on the headless device. The
// input holds the data files (fuzz::SplitFiles).
#include <cstdint>
#include <string>
#include <vector>

#include "datastore/data_files.h"
#include "fuzz_support.h"
#include "scene/scene_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SharedDevice();
  DataFiles files;
  for (auto& [name, bytes] : fuzz::SplitFiles(data, size)) files.Add(name, std::move(bytes));
  SceneLibrary library;
  FUZZ_EXPECT_REFUSAL(library.LoadScenes(files, nullptr));
  return 0;
}
