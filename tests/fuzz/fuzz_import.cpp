// stagewright import: a model file read through the Open Asset Import Library and turned into
// a scene source, mesh sources and list entries. The first byte chooses the file type (OBJ,
// glTF, binary glTF, 3DS, DirectX .x); the rest is the file, written to a temporary folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "model_import.h"

namespace {

const char* const kSuffixes[] = {".obj", ".gltf", ".glb", ".3ds", ".x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* suffix = kSuffixes[data[0] % std::size(kSuffixes)];
  stagewright::ImportOptions options;
  options.model = fuzz::WriteTempFile(data + 1, size - 1, suffix);
  options.folder = options.model.string() + ".folder";  // never written: only WriteImport writes
  options.level = data[0] >= 128 ? 1 : 0;
  FUZZ_EXPECT_REFUSAL((void)stagewright::ImportModel(options));
  std::filesystem::remove(options.model);
  return 0;
}
