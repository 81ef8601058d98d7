// Geometry files with subdivision: the decode on its own first (the geometry table turns every
// exception into a message, which would hide a logic_error), then, for what decodes, the
// geometry table's own load and packing into shared buffers on the headless device.
#include <cstdint>
#include <vector>

#include "datastore/data_files.h"
#include "display/display_setup.h"
#include "fuzz_support.h"
#include "geometry/geometry_data.h"
#include "geometry/geometry_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  try {
    GeometryData geometry;
    size_t position = 0;
    ReadGeometry(geometry, bytes, position, true);
    TriangulateGeometry(geometry);
  } catch (const std::string&) {
    return 0;
  } catch (const char*) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }

  gfx::Device* device = fuzz::SharedDevice();
  DataFiles files;
  files.Add("fuzz.geo", std::move(bytes));
  GeometryLibrary library;
  VertexProcessingFlags flags;
  GeometryBuildContext context;
  context.device = device;
  context.caps = &gDisplaySetup->caps;
  context.flags = &flags;
  context.dataFiles = &files;
  context.maxSceneBones = 4;
  library.RegisterGeometryName("fuzz.geo", "demo");
  FUZZ_EXPECT_REFUSAL(library.BuildGeometryBuffers(context));
  return 0;
}
