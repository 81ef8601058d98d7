#pragma once
// Cursor reads over a big-endian chunked file. Every read checks against the end of the
// whole byte vector and throws "Data buffer corrupted" when its bytes are not all inside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace geometry {

// Four ASCII letters as one number, the first letter in the most significant byte.
constexpr uint32_t ChunkId(const char (&id)[5]) {
  return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
         (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3]));
}

struct ChunkHeader {
  uint32_t id = 0;
  size_t start = 0;  // first data byte
  size_t end = 0;    // one past the last data byte (the pad byte is not included)
};

uint8_t ReadU8(const std::vector<uint8_t>& bytes, size_t& position);
uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t& position);
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t& position);
int16_t ReadS16(const std::vector<uint8_t>& bytes, size_t& position);
float ReadF32(const std::vector<uint8_t>& bytes, size_t& position);
std::string ReadShortString(const std::vector<uint8_t>& bytes, size_t& position);
// Reads identifier and size, checks that the data lies inside the vector and moves the
// position past the data and its pad byte (present when the size is odd).
ChunkHeader ReadChunkHeader(const std::vector<uint8_t>& bytes, size_t& position);

}  // namespace geometry
