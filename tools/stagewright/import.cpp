// stagewright import MODEL -o SRC_DIR [--scene NAME] [--scale S] [--up y|z] [--level N]
// [--fps N] [--time-limit S] [--memory-limit MB]: a model from another tool as sources of a
// demo folder.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "command.h"
#include "model_import.h"

namespace stagewright {
namespace {

// Declared ahead because kImport holds its address while the body needs kImport for the usage
// text.
int RunImport(const std::vector<std::string>& args);

const Command kImport = {
    "import",
    "MODEL -o SRC_DIR [--scene NAME] [--scale S] [--up y|z] [--level N] [--fps N] [--time-limit S] [--memory-limit MB]",
    "brings a model (glTF, OBJ, 3DS, DirectX .x, ...) into a demo source folder as a scene with its meshes "
    "and textures",
    &RunImport};
const CommandRegistration registration(kImport);

// Succeeds only when strtod consumes the whole text, so "2x" and an empty string fail; "nan" and
// "inf" do parse and are left to the callers' range checks.
bool Number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

int RunImport(const std::vector<std::string>& args) {
  ImportOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that ends the line without its value matches no option branch, and its dash keeps
    // it from being taken as the model, so it ends in the usage text.
    const bool hasValue = i + 1 < args.size();
    double number = 0;
    if (a == "-o" && hasValue) {
      options.folder = args[++i];
    } else if (a == "--scene" && hasValue) {
      options.scene = args[++i];
    } else if (a == "--scale" && hasValue) {
      // Written as !(number > 0) because comparisons with NaN are false: number <= 0 would let it
      // through.
      if (!Number(args[++i], number) || !(number > 0)) return Fail("--scale wants a number above 0: " + args[i]);
      options.scale = float(number);
    } else if (a == "--up" && hasValue) {
      const std::string& up = args[++i];
      if (up != "y" && up != "z") return Fail("--up wants y or z: " + up);
      options.up = up[0];
    } else if (a == "--level" && hasValue) {
      if (!Number(args[++i], number) || number < 0 || number > 4 || number != int(number))
        return Fail("--level wants a subdivision level from 0 to 4: " + args[i]);
      options.level = int(number);
    } else if (a == "--fps" && hasValue) {
      if (!Number(args[++i], number) || !(number > 0)) return Fail("--fps wants a number above 0: " + args[i]);
      options.fps = number;
    } else if (a == "--time-limit" && hasValue) {
      if (!Number(args[++i], number) || !(number > 0) || number > 86400)
        return Fail("--time-limit wants seconds above 0, at most 86400: " + args[i]);
      options.limits.seconds = number;
    } else if (a == "--memory-limit" && hasValue) {
      // The shift binds tighter than the comparison, so the upper bound is 1048576. The range
      // tests come first and keep the conversion to int within range; 16.5 then fails because
      // int(16.5) is 16.
      if (!Number(args[++i], number) || !(number >= 16) || number > 1 << 20 || number != int(number))
        return Fail("--memory-limit wants whole megabytes from 16 to 1048576: " + args[i]);
      options.limits.megabytes = size_t(number);
    } else if (!a.empty() && a[0] != '-' && options.model.empty()) {
      // The first bare word is the model; a second one falls through to the usage text.
      options.model = a;
    } else {
      return Usage(kImport);
    }
  }
  if (options.model.empty() || options.folder.empty()) return Usage(kImport);
  try {
    const ImportResult result = ImportModel(options);
    // Warnings are printed before anything is written, so they are seen even when WriteImport
    // throws.
    for (const std::string& warning : result.warnings) std::fprintf(stderr, "stagewright: warning: %s\n", warning.c_str());
    WriteImport(options, result);
    std::printf("%s: scene %s with %zu objects, %zu meshes, %zu triangles; %zu files written to %s; %s\n",
                options.model.c_str(), result.sceneFile.c_str(), result.objects, result.meshes, result.triangles,
                result.files.size(), options.folder.c_str(), result.overview.c_str());
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace
}  // namespace stagewright
