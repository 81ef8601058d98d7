#pragma once
// Writes archives in the RAR 2.9 block format: stored entries for stagewright, and any
// header the tests need. Every header gets its correct HEAD_CRC.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "datastore/archive_walk.h"

namespace datastore {

// CRC-32 as RAR uses it for files and (low 16 bits) for headers.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

struct RarEntry {
  uint8_t type = kFileHead;
  uint16_t flags = 0;  // kLongBlock is always added: PACK_SIZE follows the header
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostOs = 2;  // Win32, so that readers take ATTR as DOS attributes
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;  // DOS date and time
  uint8_t unpVer = kUnpackVersion;
  uint8_t method = kMethodStored;
  uint32_t attributes = 0x20;  // archive bit: a plain file
  std::string name;
  // Header bytes after the name: SALT, extended times.
  std::vector<uint8_t> extra;
};

class RarWriter {
 public:
  // Starts with the marker and a main header with the given flags.
  explicit RarWriter(uint16_t mainFlags = 0);

  // A stored entry with UNP_VER 29, its sizes and file CRC.
  void AddFile(const std::string& name, std::span<const uint8_t> data, uint32_t fileTime = 0);
  // The header of a file or sub-block as given; the packed bytes follow with AddRaw.
  void AddHeader(const RarEntry& entry);
  // Any other block: the common header and the given bytes after it.
  void AddBlock(uint8_t type, uint16_t flags, std::span<const uint8_t> body = {});
  void AddRaw(std::span<const uint8_t> bytes);
  // The end-of-archive block.
  void AddEnd();

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Finish() {
    AddEnd();
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The end-of-archive block on its own.
std::vector<uint8_t> EndBlock();

// The archive scrambled and followed by its trailer: what is appended to a player.
// Throws std::length_error when the archive is too large for the trailer.
std::vector<uint8_t> MakeArchiveTail(std::vector<uint8_t> archive);

// DOS date and time of a point in time, in local time, as RAR stores FTIME.
uint32_t DosTime(int64_t unixSeconds);

}  // namespace datastore
