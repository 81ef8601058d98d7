// stagewright pack SOURCE -o OUT [--player PATH]: a RAR 2.9 archive of a folder's files
// (stored entries) or an existing .rar, scrambled and appended to a copy of the player.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>

#include "command.h"
#include "datastore/data_files.h"
#include "datastore/rar_writer.h"
#include "support_io.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

int RunPack(const std::vector<std::string>& args);

const Command kPack = {"pack", "DIR|ARCHIVE.rar -o OUT [--player PATH]",
                       "appends the files of DIR (or a RAR archive) to a copy of the player",
                       &RunPack};
const CommandRegistration registration(kPack);

fs::path DefaultPlayer() {
#ifdef CORVALITH_DEFAULT_PLAYER
  return CORVALITH_DEFAULT_PLAYER;
#else
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (error ? fs::path(".") : self.parent_path()) / "corvalith";
#endif
}

int64_t ModificationTime(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

// Builds the archive of every regular file under dir, in name order.
std::vector<uint8_t> ArchiveOfFolder(const fs::path& dir, size_t& count) {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());

  datastore::RarWriter writer;
  std::map<std::string, std::string> folded;  // lower-case name -> name
  for (const auto& file : files) {
    std::string name = file.lexically_relative(dir).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.size() > 1023) throw std::runtime_error("name longer than 1023 bytes: " + name);
    // The player looks names up in lower case: two such names would shadow each other.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto [at, added] = folded.emplace(lower, name); !added) {
      throw std::runtime_error("names differ only in case: " + at->second + " and " + name);
    }
    const auto bytes = ReadFile(file);
    if (bytes.size() > 0xFFFFFFFFu) throw std::runtime_error("file larger than 4 GiB: " + name);
    writer.AddFile(name, bytes, datastore::DosTime(ModificationTime(file)));
  }
  count = files.size();
  return writer.Finish();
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
  if (player.empty()) player = DefaultPlayer().string();

  try {
    if (!fs::is_regular_file(player)) {
      return Fail("player not found: " + player + " (give one with --player PATH)");
    }
    std::vector<uint8_t> archive;
    size_t count = 0;
    if (fs::is_directory(source)) {
      archive = ArchiveOfFolder(source, count);
    } else if (fs::is_regular_file(source)) {
      archive = ReadFile(source);
    } else {
      return Fail("no such folder or archive: " + source);
    }
    const size_t archiveSize = archive.size();
    std::vector<uint8_t> packed = ReadFile(player);
    const auto tail = datastore::MakeArchiveTail(std::move(archive));
    packed.insert(packed.end(), tail.begin(), tail.end());
    WriteFile(out, packed);
    // Executable by whoever may read it.
    auto perms = fs::status(player).permissions() | fs::perms::owner_exec;
    if ((perms & fs::perms::group_read) != fs::perms::none) perms |= fs::perms::group_exec;
    if ((perms & fs::perms::others_read) != fs::perms::none) perms |= fs::perms::others_exec;
    fs::permissions(out, perms, fs::perm_options::replace);

    // Read it back as the player will, so that a refused archive never ships.
    DataFiles check;
    try {
      check.ReadArchive("", fs::path(out));
    } catch (...) {
      const std::string why = ErrorText(std::current_exception());
      fs::remove(out);
      return Fail(source + ": the player refuses this archive: " + why);
    }
    if (count == 0) count = check.files().size();
    std::printf("packed %zu file%s (%zu archive bytes) onto %s -> %s\n", count,
                count == 1 ? "" : "s", archiveSize, player.c_str(), out.c_str());
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace
}  // namespace stagewright
