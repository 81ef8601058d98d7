#pragma once
// Decompression of RAR 2.9 entries (unpack version 29), reading the packed bytes through
// the unscrambling stream.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datastore/archive_walk.h"

namespace UnRAR {
class Source;
}

namespace datastore {

namespace rar {
class Unpacker;
}

// The largest entry output accepted; a header naming more is refused before anything is
// allocated. Far above any demo's file, far below what a lying header could ask for.
inline constexpr uint32_t kMaxUnpackedSize = 1u << 30;
// The most all entries of one archive may unpack to together, checked on each header's
// claim before its entry is unpacked: the table holds every file at once.
inline constexpr uint64_t kMaxUnpackedTotal = 1u << 30;

// Kept from the first entry of a walk to the last, so that an entry with the solid flag
// continues the window, tables and model the previous compressed file entry left.
// Sub-blocks are decoded apart: they never belong to the files' solid stream.
class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Decodes the entry whose packed bytes start at entry.dataOffset into destination
  // (emptied first). False when the data is damaged, the output has another size than
  // UNP_SIZE or its CRC differs from FILE_CRC. Errors of the source itself are rethrown.
  bool Unpack(UnRAR::Source& source, const EntryHeader& entry, std::vector<uint8_t>& destination);

  // Why the last entry failed, for diagnostics.
  const char* lastError() const { return lastError_.c_str(); }

 private:
  std::unique_ptr<rar::Unpacker> files_;
  std::unique_ptr<rar::Unpacker> subBlocks_;
  std::string lastError_;
};

// The window an entry header names: 64 KiB to 4 MiB, 0 for the directory value.
uint32_t DictionarySize(uint16_t flags);

}  // namespace datastore
