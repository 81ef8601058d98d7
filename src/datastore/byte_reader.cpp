/*
 * Copies bytes out of a buffer through a cursor that stays within the buffer's size.
 */
#include "datastore/byte_reader.h"

#include <cstring>

#include "datastore/errors.h"

void ByteReader::ReadBytes(void* destination, size_t n) {
  // Subtracting cannot wrap, whereas position_ + n could.
  if (bytes_.size() - position_ < n) throw datastore::kDamagedData;
  if (n > 0) std::memcpy(destination, bytes_.data() + position_, n);
  position_ += static_cast<uint32_t>(n);
}

void ByteReader::Seek(uint64_t position) {
  if (position > bytes_.size()) throw datastore::kDamagedData;
  position_ = static_cast<uint32_t>(position);
}
