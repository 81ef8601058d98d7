#pragma once
// Packing data files onto a copy of the player: shared by pack and build.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace stagewright {

// One file for the archive: its bytes and the modification time (seconds since the epoch)
// recorded with it.
struct ArchiveFile {
  std::vector<uint8_t> bytes;
  int64_t modified = 0;
};

// Archive names: '/' becomes '\'. Throws std::runtime_error for a name longer than 1023
// bytes, a file of 4 GiB or more, or two names that differ only in case (the player looks
// names up in lower case, so one would shadow the other).
std::vector<uint8_t> ArchiveOf(const std::map<std::string, ArchiveFile>& files);

// The modification time of a file, 0 when it cannot be read.
int64_t ModificationTime(const std::filesystem::path& file);

// The player built alongside the tool.
std::filesystem::path DefaultPlayer();

// Fills in the default player when player is empty; prints the error and returns 1 when
// there is no such file, else returns 0.
int CheckPlayer(std::string& player);

// Appends the archive to a copy of the player as out, executable, then reads it back as the
// player will and removes it again if the player would refuse it. Returns 0 or prints the
// error naming source and returns 1. count 0: counted from the archive.
int PackOntoPlayer(std::vector<uint8_t> archive, size_t count, const std::string& source, std::string player,
                   const std::string& out);

}  // namespace stagewright
