// stagewright build SRC_DIR -o OUT [--player PATH]: the data files of a source folder,
// packed onto a copy of the player as pack does.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "command.h"
#include "demo_check.h"
#include "demo_lint.h"
#include "music/music_player.h"
#include "packing.h"
#include "platform/audio/audio.h"
#include "source_folder.h"

namespace stagewright {
namespace {

int RunBuild(const std::vector<std::string>& args);

const Command kBuild = {"build", "SRC_DIR -o OUT [--player PATH]",
                        "builds the data files of a demo source folder (JSON, script text, shader assembly) "
                        "and packs them onto a copy of the player",
                        &RunBuild};
const CommandRegistration registration(kBuild);

// Every entry carries one time, so that a folder builds to the same player wherever and
// whenever it is built (decompile then build included): SOURCE_DATE_EPOCH when it holds
// a number of seconds, otherwise the archive format's earliest time.
int64_t EntryTime() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!epoch || !*epoch) return 0;
  const std::string text = epoch;
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(text);
}

// Music that plays only where the viewer has a library the player cannot carry: the file
// music.txt names, found from the current folder (where the player will run) or the source
// folder.
void WarnOfMusicNeedingLibraries(const std::map<std::string, ArchiveFile>& files, const std::string& source) {
  const auto musicTxt = files.find("music.txt");
  if (musicTxt == files.end()) return;
  const std::string name(musicTxt->second.bytes.begin(), musicTxt->second.bytes.end());
  for (const std::filesystem::path& path : {std::filesystem::path(name), std::filesystem::path(source) / name}) {
    std::error_code error;
    if (name.empty() || !std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > MusicPlayer::kMaxFileSize)
      continue;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> music((std::istreambuf_iterator<char>(in)), {});
    if (audio::IsTrackerModule(music))
      std::fprintf(stderr, "stagewright: warning: music.txt: \"%s\" %s\n", name.c_str(), kTrackerModuleWarning);
    return;
  }
}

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
    std::map<std::string, std::vector<uint8_t>> data;
    ScriptOrigin origin;
    for (auto& [name, file] : BuildSourceFolder(source, &origin.warnings)) {
      if (name == "demo_script.bin") origin.file = "script.txt", origin.lines = file.lines;
      data[name] = std::move(file.bytes);
    }
    // A player that could not start, or would drop commands, is not packed.
    const DemoFindings findings = LintDemo(data, &origin);
    for (const std::string& warning : findings.warnings) std::fprintf(stderr, "stagewright: warning: %s\n", warning.c_str());
    for (const std::string& error : findings.errors) Fail(error);
    if (!findings.errors.empty()) return 1;
    for (auto& [name, bytes] : data) files[name] = {std::move(bytes), EntryTime()};
    count = files.size();
    WarnOfMusicNeedingLibraries(files, source);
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
