// Scene files: the records of objects, materials and their controllers, read into a scene
// whose mesh names go to a geometry table, as the scene library does for each listed scene.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "geometry/geometry_library.h"
#include "scene/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SharedDevice();  // materials look up the display's capabilities
  GeometryLibrary geometry;
  Scene scene;
  scene.params.filename = "fuzz.scn";
  FUZZ_EXPECT_REFUSAL(LoadSceneBytes(scene, std::vector<uint8_t>(data, data + size), &geometry, "demo"));
  return 0;
}
