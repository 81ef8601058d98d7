#pragma once
// Building archives and packed players for data-store tests. Header-only so that only
// tests that link the data store pull in its writer.
#include <cstdint>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "datastore/rar_writer.h"

namespace testsupport {

// Under AddressSanitizer, decoding hundreds of megabytes takes minutes: tests leave the
// largest fixtures to the normal build.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A stand-in for the player executable that archives are appended to.
inline std::vector<uint8_t> FakePlayer() {
  std::vector<uint8_t> player = Bytes("\x7f" "ELF stand-in player\n");
  for (int i = 0; i < 1000; ++i) player.push_back(static_cast<uint8_t>(i * 7 + 3));
  return player;
}

// The player followed by the scrambled archive and its trailer.
inline std::vector<uint8_t> PackedPlayer(const std::vector<uint8_t>& archive,
                                         std::vector<uint8_t> player = FakePlayer()) {
  const auto tail = datastore::MakeArchiveTail(archive);
  player.insert(player.end(), tail.begin(), tail.end());
  return player;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalith-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A device node like /dev/full (every write fails with "No space left on device") made in
// folder, so that a test of writing to a device can never damage the system's own: empty
// when this user may not make device nodes.
inline std::filesystem::path FullDevice(const TempDir& folder) {
  const auto path = folder / "full";
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return {};
  return path;
}

// The message of whatever the call throws (constant string, string or standard
// exception), or nullopt when it returns.
inline std::optional<std::string> ThrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const char* text) {
    return std::string(text);
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// One block of a RAR 2.9 archive: where its header starts and where the block ends
// (after the packed data of a file header or the ADD_SIZE bytes of a long block).
struct RarBlock {
  size_t offset = 0;
  size_t headerSize = 0;
  size_t end = 0;
  uint8_t type = 0;
};

// The blocks after the marker, up to and including the end block.
inline std::vector<RarBlock> SplitRarBlocks(const std::vector<uint8_t>& archive) {
  auto le16 = [&](size_t at) { return size_t(archive.at(at) | archive.at(at + 1) << 8); };
  auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  std::vector<RarBlock> blocks;
  size_t at = 7;
  while (at + 7 <= archive.size()) {
    RarBlock block{at, le16(at + 5), 0, archive[at + 2]};
    block.end = at + block.headerSize;
    if (le16(at + 3) & 0x8000) block.end += le32(at + 7);
    blocks.push_back(block);
    if (block.type == 0x7B) break;
    at = block.end;
  }
  return blocks;
}

// The bytes of a block, with its flags changed and its header CRC rewritten.
inline std::vector<uint8_t> BlockWithFlags(const std::vector<uint8_t>& archive,
                                           const RarBlock& block, uint16_t flags) {
  std::vector<uint8_t> bytes(archive.begin() + block.offset, archive.begin() + block.end);
  bytes[3] = static_cast<uint8_t>(flags);
  bytes[4] = static_cast<uint8_t>(flags >> 8);
  const uint32_t crc = datastore::Crc32(bytes.data() + 2, block.headerSize - 2);
  bytes[0] = static_cast<uint8_t>(crc);
  bytes[1] = static_cast<uint8_t>(crc >> 8);
  return bytes;
}

inline uint16_t BlockFlags(const std::vector<uint8_t>& archive, const RarBlock& block) {
  return static_cast<uint16_t>(archive[block.offset + 3] | archive[block.offset + 4] << 8);
}

}  // namespace testsupport
