/*
 * Steps through a RAR 2.9 archive block by block and passes file and sub-block entries to a
 * callback, with the source placed at their packed data. The start of a block comes from the sizes
 * in the one before it, not from where reading stopped, so the callback may read as much or as
 * little as it likes. Damage and unsupported features end the walk with a thrown message.
 */
#include "datastore/archive_walk.h"

#include <cstring>

#include "datastore/errors.h"
#include "datastore/file_source.h"

namespace datastore {
namespace {

// Little-endian whatever the host's byte order or the pointer's alignment: bytes 34 12 give
// 0x1234.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct CommonHeader {
  uint8_t type;
  uint16_t flags;
  uint16_t size;
};

CommonHeader FetchCommon(UnRAR::Source& source) {
  uint8_t raw[7];
  source.Fetch(raw, sizeof raw);
  CommonHeader header{raw[2], Le16(raw + 3), Le16(raw + 5)};
  // A header shorter than its own common part would make the walk stand still.
  if (header.size < 7) throw kDataFileCorrupt;
  return header;
}

// The fixed fields of file headers and sub-blocks, and the name.
constexpr size_t kFileFieldsSize = 25;
constexpr size_t kMaxNameLength = 1023;

// The source must stand just behind the common header, whose seven bytes count towards the size
// check below.
EntryHeader FetchEntry(UnRAR::Source& source, const CommonHeader& common) {
  uint8_t raw[kFileFieldsSize];
  source.Fetch(raw, sizeof raw);
  EntryHeader entry;
  entry.type = common.type;
  entry.flags = common.flags;
  entry.packSize = Le32(raw + 0);
  entry.unpSize = Le32(raw + 4);
  entry.fileCrc = Le32(raw + 9);
  entry.fileTime = Le32(raw + 13);
  entry.unpVer = raw[17];
  entry.method = raw[18];
  const uint16_t nameSize = Le16(raw + 19);
  // A 10-byte name needs a header of at least 42 bytes, or 50 with kFileLarge, which puts eight
  // more bytes before the name.
  size_t fieldsEnd = 7 + kFileFieldsSize + nameSize;
  if (common.flags & kFileLarge) {
    uint8_t high[8];
    source.Fetch(high, sizeof high);
    fieldsEnd += sizeof high;
  }
  // The fields must lie inside the header they belong to.
  if (fieldsEnd > common.size) throw kDataFileCorrupt;
  std::string name(nameSize, '\0');
  source.Fetch(name.data(), name.size());
  // A zero byte ends the name even when nameSize counts further bytes behind it.
  name.resize(std::min(std::strlen(name.c_str()), kMaxNameLength));
  entry.name = common.type == kFileHead ? NormaliseEntryName(std::move(name)) : std::move(name);
  return entry;
}

}  // namespace

std::string NormaliseEntryName(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '/') c = '\\';
  }
  return name;
}

void WalkArchive(UnRAR::Source& source, uint32_t archiveEnd,
                 const std::function<void(const EntryHeader&)>& onEntry) {
  uint8_t marker[sizeof kMarker];
  source.Fetch(marker, sizeof marker);
  if (std::memcmp(marker, kMarker, sizeof marker) != 0) throw kDataFileCorrupt;

  // Taken after the marker, because a block's size counts from its own first byte.
  const uint32_t mainStart = source.Tell();
  const CommonHeader main = FetchCommon(source);
  if (main.type != kMainHead) throw kDataFileCorrupt;
  uint8_t reserved[6];
  source.Fetch(reserved, sizeof reserved);
  if (main.flags & (0x01 | 0x04 | 0x80)) throw kUnsupportedSettings;

  // 64-bit so that a huge size cannot wrap around to an earlier block.
  uint64_t next = uint64_t(mainStart) + main.size;
  // Each header is at least 7 bytes, so next grows every round and the loop must reach the end
  // block or throw.
  for (;;) {
    if (next > archiveEnd) throw kDataFileCorrupt;
    const uint64_t start = next;
    source.Seek(static_cast<uint32_t>(start));
    const CommonHeader block = FetchCommon(source);
    next = start + block.size;
    switch (block.type) {
      case kFileHead:
      case kNewSubHead: {
        EntryHeader entry = FetchEntry(source, block);
        // Packed data follows the header directly: a block at 1000 with a 50-byte header and 200
        // packed bytes has its data at 1050 and the next block at 1250.
        next += entry.packSize;
        if (block.flags & (0x01 | 0x02 | 0x04)) throw kUnsupportedSettings;
        if (entry.unpVer != kUnpackVersion) throw kUnsupportedMethod;
        if (next > archiveEnd) throw kDataFileCorrupt;
        entry.dataOffset = static_cast<uint32_t>(next - entry.packSize);
        source.Seek(entry.dataOffset);
        onEntry(entry);
        break;
      }
      case kEndArcHead:
        return;
      case kMainHead:
        throw kDataFileCorrupt;
      case 0x75:
      case 0x76:
      case 0x78:
      case 0x79:
        break;
      default:
        // Here a data size follows the common header; without adding it, the next round would take
        // the block's data for a header.
        if (block.flags & kLongBlock) {
          uint8_t add[4];
          source.Fetch(add, sizeof add);
          next += Le32(add);
        }
        break;
    }
  }
}

}  // namespace datastore
