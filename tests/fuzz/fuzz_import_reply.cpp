// stagewright import: the parent's reading of what the child process that read the model sends
// back. The child may have been taken over by a hostile model, so any bytes must end as a
// refusal or as a result whose every file name stays inside the folder, whose warnings hold
// no control characters, and which reads back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "model_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stagewright::ImportResult result;
  try {
    result = stagewright::DecodeImportResult(std::vector<uint8_t>(data, data + size));
  } catch (const std::runtime_error& error) {
    fuzz::Refused(error.what());
    return 0;
  }
  for (const auto& [name, bytes] : result.files)
    if (!stagewright::IsPlainFileName(name)) std::abort();
  for (const std::string& warning : result.warnings)
    for (char c : warning)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  const stagewright::ImportResult again = stagewright::DecodeImportResult(stagewright::EncodeImportResult(result));
  if (again.files != result.files || again.warnings != result.warnings || again.sceneFile != result.sceneFile ||
      again.triangles != result.triangles)
    std::abort();
  return 0;
}
