/*
 * Turns named files into one archive and joins an archive to the end of a copy of the player.
 * Problems with the input files leave ArchiveOf as exceptions, whereas CheckPlayer and
 * PackOntoPlayer report through Fail and return its code. The joined file is built under a
 * temporary name and takes its final name only after it has been read back.
 */
#include "packing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "command.h"
#include "datastore/data_files.h"
#include "datastore/rar_writer.h"
#include "support_io.h"

namespace fs = std::filesystem;

namespace stagewright {

fs::path DefaultPlayer() {
#ifdef CORVALITH_DEFAULT_PLAYER
  return CORVALITH_DEFAULT_PLAYER;
#else
  std::error_code error;
  // On Linux this link points at the running program, so the player is looked for beside it; if it
  // cannot be read, in the current folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return (error ? fs::path(".") : self.parent_path()) / "corvalith-player";
#endif
}

int64_t ModificationTime(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

std::vector<uint8_t> ArchiveOf(const std::map<std::string, ArchiveFile>& files) {
  datastore::RarWriter writer;
  std::map<std::string, std::string> folded;  // lower-case name -> name
  for (const auto& [path, file] : files) {
    std::string name = path;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.size() > 1023) throw std::runtime_error("name longer than 1023 bytes: " + name);
    std::string lower = name;
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 127 may become.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // emplace keeps the earlier entry, so the message can name both: "A.png" is stored under
    // "a.png", and a later "a.png" finds it there.
    if (auto [at, added] = folded.emplace(lower, name); !added) {
      throw std::runtime_error("names differ only in case: " + at->second + " and " + name);
    }
    // The largest size that fits 32 bits is still accepted; one byte more is not.
    if (file.bytes.size() > 0xFFFFFFFFu) throw std::runtime_error("file larger than 4 GiB: " + name);
    writer.AddFile(name, file.bytes, datastore::DosTime(file.modified));
  }
  return writer.Finish();
}

int CheckPlayer(std::string& player) {
  if (player.empty()) player = DefaultPlayer().string();
  if (!fs::is_regular_file(player)) return Fail("player not found: " + player + " (give one with --player PATH)");
  return 0;
}

int PackOntoPlayer(std::vector<uint8_t> archive, size_t count, const std::string& source, std::string player,
                   const std::string& out) {
  try {
    // Repeating this after a caller's own check is harmless, since a path already filled in stays
    // as it is.
    if (int failed = CheckPlayer(player)) return failed;
    OutputFile output(out);
    if (SameFile(output.destination(), player)) return Fail(out + ": is the player the demo is packed onto");
    if (SameFile(output.destination(), source)) return Fail(out + ": is the archive being packed");
    // Taken now because the archive is moved from below.
    const size_t archiveSize = archive.size();
    std::vector<uint8_t> packed = ReadFile(player);
    const auto tail = datastore::MakeArchiveTail(std::move(archive));
    packed.insert(packed.end(), tail.begin(), tail.end());
    WriteFile(output.temporary(), packed);
    // Executable by whoever may read it.
    auto perms = fs::status(player).permissions() | fs::perms::owner_exec;
    if ((perms & fs::perms::group_read) != fs::perms::none) perms |= fs::perms::group_exec;
    if ((perms & fs::perms::others_read) != fs::perms::none) perms |= fs::perms::others_exec;
    fs::permissions(output.temporary(), perms, fs::perm_options::replace);

    // Read it back as the player will, so that a refused archive never ships (nor replaces
    // what out held).
    DataFiles check;
    // The inner handler makes a refusal name the source.
    try {
      check.ReadArchive("", fs::path(output.temporary()));
    } catch (...) {
      return Fail(source + ": the player refuses this archive: " + ErrorText(std::current_exception()));
    }
    if (count == 0) count = check.files().size();
    // A throw here reaches the outer handler, so success is not printed.
    output.Commit();
    std::printf("packed %zu file%s (%zu archive bytes) onto %s -> %s\n", count, count == 1 ? "" : "s",
                archiveSize, player.c_str(), out.c_str());
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace stagewright
