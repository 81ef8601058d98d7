// The script's readable text form (stagewright script compile, script.txt sources): what
// compiles decompiles and compiles again to the same bytes; mistakes are ScriptTextError.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "timeline/script_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> bytes;
  try {
    bytes = CompileScript(text);
  } catch (const ScriptTextError&) {
    return 0;
  }
  if (CompileScript(DecompileScript(bytes)) != bytes) std::abort();
  // Any bytes decompile, and the text compiles back to them.
  const std::vector<uint8_t> raw(data, data + size);
  if (CompileScript(DecompileScript(raw)) != raw) std::abort();
  return 0;
}
