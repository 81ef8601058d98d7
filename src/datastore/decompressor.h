#pragma once
// Decompression of RAR 2.9 entries by libarchive, reading the packed bytes through the
// unscrambling stream.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "datastore/archive_walk.h"

namespace UnRAR {
class Source;
}

namespace datastore {

// Kept from the first entry of a walk to the last. libarchive decodes one entry at a
// time from an archive of its own: a minimal RAR stream made of a marker, a main header,
// the entry's header (rewritten to the fields libarchive needs) and its packed bytes,
// which are fetched from the source on demand. An entry with the solid flag keeps it,
// and libarchive refuses it ("RAR solid archive support unavailable").
class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Decodes the entry whose packed bytes start at the source's position into
  // destination (emptied first). False when libarchive fails, the output has another
  // size than UNP_SIZE or its CRC differs. Errors of the source itself are rethrown.
  bool Unpack(UnRAR::Source& source, const EntryHeader& entry, std::vector<uint8_t>& destination);

  // The error text libarchive gave for the last failure, for diagnostics.
  const char* lastError() const { return lastError_.c_str(); }

 private:
  struct Stream;
  std::vector<uint8_t> buffer_;
  std::string lastError_;
};

}  // namespace datastore
