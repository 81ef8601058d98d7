// stagewright script compile|decompile: demo_script.bin to and from its readable text form.
#include <cstdio>
#include <exception>
#include <string>

#include "command.h"
#include "support_io.h"
#include "timeline/script_text.h"

namespace stagewright {
namespace {

int RunScript(const std::vector<std::string>& args);

const Command kScript = {"script", "compile TEXT -o demo_script.bin | decompile demo_script.bin [-o TEXT]",
                         "converts the demo script between its binary form and readable text (one command per line)",
                         &RunScript};
const CommandRegistration registration(kScript);

int RunScript(const std::vector<std::string>& args) {
  // Two arguments mean no output file and four must end in -o and a name; three would be a -o
  // without its name.
  if (args.size() != 2 && args.size() != 4) return Usage(kScript);
  if (args.size() == 4 && args[2] != "-o") return Usage(kScript);
  const std::string& mode = args[0];
  const std::string& input = args[1];
  const std::string output = args.size() == 4 ? args[3] : "";
  try {
    const std::vector<uint8_t> bytes = ReadFile(input);
    if (mode == "compile") {
      if (output.empty()) return Usage(kScript);
      const std::string text(bytes.begin(), bytes.end());
      std::vector<uint8_t> compiled;
      // Caught here rather than below so that the message carries the input path.
      try {
        compiled = CompileScript(text);
      } catch (const ScriptTextError& error) {
        return Fail(input + ": " + error.what());
      }
      WriteFile(output, compiled);
      return 0;
    }
    if (mode == "decompile") {
      const std::string text = DecompileScript(bytes);
      if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
      } else {
        WriteFile(output, std::vector<uint8_t>(text.begin(), text.end()));
      }
      return 0;
    }
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  // An unknown mode gets here only after the input was read, so an unreadable file is reported
  // first.
  return Usage(kScript);
}

}  // namespace
}  // namespace stagewright
