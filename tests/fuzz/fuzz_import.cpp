// stagewright import: a model file read through the Open Asset Import Library and turned into
// a scene source, mesh sources and list entries, as the import's child process does it. The
// first byte chooses the file type (OBJ, glTF, binary glTF, 3DS, DirectX .x); the rest is the
// file, written alone into a folder of its own, so that the search for textures below the
// model's folder finds nothing else.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "model_import.h"

namespace {

const char* const kSuffixes[] = {".obj", ".gltf", ".glb", ".3ds", ".x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* suffix = kSuffixes[data[0] % std::size(kSuffixes)];
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("corvalith-fuzz-import-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  stagewright::ImportOptions options;
  options.model = dir / (std::string("model") + suffix);
  std::ofstream(options.model, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  options.folder = options.model.string() + ".folder";  // never written: only WriteImport writes
  options.level = data[0] >= 128 ? 1 : 0;
  // In this process, as the child runs it: a fork per input would hide its coverage.
  FUZZ_EXPECT_REFUSAL((void)stagewright::ConvertModel(options));
  std::filesystem::remove(options.model);
  return 0;
}
