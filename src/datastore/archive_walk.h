#pragma once
// The block walk over an archive in the RAR 2.9 format, with the player's checks.
#include <cstdint>
#include <functional>
#include <string>

namespace UnRAR {
class Source;
}

namespace datastore {

// RAR 2.9 block types and flags the walk uses.
inline constexpr uint8_t kMainHead = 0x73;
inline constexpr uint8_t kFileHead = 0x74;
inline constexpr uint8_t kNewSubHead = 0x7A;
inline constexpr uint8_t kEndArcHead = 0x7B;
inline constexpr uint8_t kMethodStored = 0x30;
inline constexpr uint8_t kUnpackVersion = 29;
inline constexpr uint16_t kFileSolid = 0x10;
inline constexpr uint16_t kFileLarge = 0x100;
inline constexpr uint16_t kLongBlock = 0x8000;
inline constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// One file header (0x74) or sub-block (0x7A), after the checks passed.
struct EntryHeader {
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpVer = 0;
  uint8_t method = 0;
  // Normalised for file headers (lower case, "\\" separators), as stored for sub-blocks.
  std::string name;
  // Absolute file offset of the packed data.
  uint32_t dataOffset = 0;
};

// Walks every block from the source's current position (the archive start) to the end
// block, raising the player's messages, and calls onEntry for each entry. The callback
// may read through the source; the walk seeks to each next block itself.
void WalkArchive(UnRAR::Source& source, uint32_t archiveEnd,
                 const std::function<void(const EntryHeader&)>& onEntry);

// The names rule of file headers: A-Z to a-z, "/" and "\\" to "\\".
std::string NormaliseEntryName(std::string name);

}  // namespace datastore
