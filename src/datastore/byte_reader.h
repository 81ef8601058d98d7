#pragma once
// Bounds-checked sequential reading of binary data files.
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteReader {
 public:
  explicit ByteReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Copies the next n bytes and advances; throws "Damaged data" and copies nothing
  // when fewer than n bytes are left.
  void ReadBytes(void* destination, size_t n);

  // Moves to an absolute position (records that give their own length); a position past
  // the end throws "Damaged data".
  void Seek(uint64_t position);

  uint32_t position() const { return position_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t position_ = 0;
};
