// stagewright pack SOURCE -o OUT [--player PATH]: a RAR 2.9 archive of a folder's files
// (stored entries) or an existing .rar, scrambled and appended to a copy of the player.
#include <exception>
#include <filesystem>
#include <map>

#include "command.h"
#include "packing.h"
#include "support_io.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

int RunPack(const std::vector<std::string>& args);

const Command kPack = {"pack", "DIR|ARCHIVE.rar -o OUT [--player PATH]",
                       "appends the files of DIR (or a RAR archive) to a copy of the player",
                       &RunPack};
const CommandRegistration registration(kPack);

// The archive of every regular file under dir, in name order.
std::vector<uint8_t> ArchiveOfFolder(const fs::path& dir, size_t& count) {
  std::map<std::string, ArchiveFile> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    if (const std::string outside = LinkOutOfFolder(dir, item.path()); !outside.empty())
      throw std::runtime_error(outside);
    files[item.path().lexically_relative(dir).generic_string()] = {ReadFile(item.path()),
                                                                   ModificationTime(item.path())};
  }
  count = files.size();
  return ArchiveOf(files);
}

int RunPack(const std::vector<std::string>& args) {
  std::string source, out, player;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-o" || args[i] == "--player") && i + 1 < args.size()) {
      std::string& target = args[i] == "-o" ? out : player;
      target = args[++i];
    } else if (source.empty() && !args[i].empty() && args[i][0] != '-') {
      source = args[i];
    } else {
      return Usage(kPack);
    }
  }
  if (source.empty() || out.empty()) return Usage(kPack);

  if (int failed = CheckPlayer(player)) return failed;

  std::vector<uint8_t> archive;
  size_t count = 0;
  try {
    if (fs::is_directory(source)) {
      archive = ArchiveOfFolder(source, count);
    } else if (fs::is_regular_file(source)) {
      archive = ReadFile(source);
    } else {
      return Fail("no such folder or archive: " + source);
    }
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  return PackOntoPlayer(std::move(archive), count, source, player, out);
}

}  // namespace
}  // namespace stagewright
