// stagewright build SRC_DIR -o OUT [--player PATH]: the data files of a source folder,
// packed onto a copy of the player as pack does.
#include <exception>
#include <map>

#include "command.h"
#include "packing.h"
#include "source_folder.h"

namespace stagewright {
namespace {

int RunBuild(const std::vector<std::string>& args);

const Command kBuild = {"build", "SRC_DIR -o OUT [--player PATH]",
                        "builds the data files of a demo source folder (JSON, script text, shader assembly) "
                        "and packs them onto a copy of the player",
                        &RunBuild};
const CommandRegistration registration(kBuild);

int RunBuild(const std::vector<std::string>& args) {
  std::string source, out, player;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-o" || args[i] == "--player") && i + 1 < args.size()) {
      (args[i] == "-o" ? out : player) = args[i + 1];
      ++i;
    } else if (source.empty() && !args[i].empty() && args[i][0] != '-') {
      source = args[i];
    } else {
      return Usage(kBuild);
    }
  }
  if (source.empty() || out.empty()) return Usage(kBuild);

  if (int failed = CheckPlayer(player)) return failed;

  std::vector<uint8_t> archive;
  size_t count = 0;
  try {
    std::map<std::string, ArchiveFile> files;
    for (auto& [name, file] : BuildSourceFolder(source))
      files[name] = {std::move(file.bytes), ModificationTime(file.source)};
    count = files.size();
    archive = ArchiveOf(files);
  } catch (const SourceError& error) {
    for (const std::string& message : error.messages()) Fail(message);
    return 1;
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  return PackOntoPlayer(std::move(archive), count, source, player, out);
}

}  // namespace
}  // namespace stagewright
