/*
 * Reads big-endian values from a byte vector at a position owned by the caller, moving it past
 * what was read. Bounds are checked in Need before bytes are touched; the signed and float readers
 * inherit that check from the unsigned ones whose bits they reinterpret.
 */
#include "geometry/chunk_reader.h"

#include <bit>

#include "geometry/geometry_data.h"
#include "geometry/pan_exception.h"

namespace geometry {
namespace {

// Compares by subtraction because position + n could overflow; the first test keeps the
// subtraction from wrapping. With 10 bytes and position 8, n = 2 passes and n = 3 throws.
void Need(const std::vector<uint8_t>& bytes, size_t position, size_t n) {
  if (position > bytes.size() || bytes.size() - position < n) throw PanException(kDataBufferCorrupted);
}

}  // namespace

uint8_t ReadU8(const std::vector<uint8_t>& bytes, size_t& position) {
  Need(bytes, position, 1);
  return bytes[position++];
}

uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t& position) {
  Need(bytes, position, 2);
  const uint16_t value = uint16_t((bytes[position] << 8) | bytes[position + 1]);
  position += 2;
  return value;
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t& position) {
  Need(bytes, position, 4);
  const uint32_t value = (uint32_t(bytes[position]) << 24) | (uint32_t(bytes[position + 1]) << 16) |
                         (uint32_t(bytes[position + 2]) << 8) | uint32_t(bytes[position + 3]);
  position += 4;
  return value;
}

int16_t ReadS16(const std::vector<uint8_t>& bytes, size_t& position) {
  return std::bit_cast<int16_t>(ReadU16(bytes, position));
}

float ReadF32(const std::vector<uint8_t>& bytes, size_t& position) {
  return std::bit_cast<float>(ReadU32(bytes, position));
}

std::string ReadShortString(const std::vector<uint8_t>& bytes, size_t& position) {
  const uint16_t length = ReadU16(bytes, position);
  Need(bytes, position, length);
  std::string text(reinterpret_cast<const char*>(bytes.data() + position), length);
  position += length;
  return text;
}

ChunkHeader ReadChunkHeader(const std::vector<uint8_t>& bytes, size_t& position) {
  ChunkHeader header;
  header.id = ReadU32(bytes, position);
  const uint32_t size = ReadU32(bytes, position);
  Need(bytes, position, size);
  header.start = position;
  header.end = position + size;
  // Data of size 5 starting at 8 ends at 13 and moves the position to 14. The pad byte itself is
  // not checked, so the position can end one past the vector, which Need's first test allows for.
  position = header.end + (size & 1);
  return header;
}

}  // namespace geometry
