// stagewright's readable sources, built as `stagewright build` builds each file of a source
// folder: the first byte chooses the source (targets.json, textures.json, shaders.json,
// scenes.json, a scene source, a mesh description); the rest is its text. What builds into a
// record file must read back into JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "record_json.h"
#include "source_folder.h"

using namespace stagewright;

namespace {

const char* const kSources[] = {"targets.json", "textures.json", "shaders.json", "scenes.json",
                                "fuzz.scn.scene.json", "fuzz.geo.mesh"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string name = kSources[data[0] % std::size(kSources)];
  const std::vector<uint8_t> text(data + 1, data + size);
  std::vector<uint8_t> built;
  std::vector<std::pair<std::string, std::string>> listed;
  FUZZ_EXPECT_REFUSAL({
    built = BuildSource(name, text, &listed);
    RecordFile kind;
    if (RecordFileOf(DataNameOfSource(name).value_or(""), kind))
      (void)RecordToJson(kind, std::string(built.begin(), built.end()));
  });
  return 0;
}
