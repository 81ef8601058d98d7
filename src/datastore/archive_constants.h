#pragma once
// Build constants of the archive appended to the player, shared by the player and
// stagewright: the trailer encoding and the byte scrambling. Changing any of them makes
// players and packed files of different builds incompatible.
#include <cstdint>

namespace datastore {

// Trailer word W = L * kTrailerDivisor XOR kTrailerMask, where L is the archive length.
inline constexpr uint32_t kTrailerMask = 0x6C3A95E7u;
inline constexpr uint32_t kTrailerDivisor = 3u;
// Bits each byte is rotated by when unscrambled (left) and scrambled (right).
inline constexpr unsigned kScrambleRotation = 3u;
// Size of the trailer after the archive.
inline constexpr uint32_t kTrailerSize = 4u;
// Largest archive whose length still fits the trailer encoding.
inline constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull / kTrailerDivisor;

inline constexpr uint8_t Rotl8(uint8_t v, unsigned r) {
  return static_cast<uint8_t>((v << r) | (v >> ((8 - r) & 7)));
}
inline constexpr uint8_t Rotr8(uint8_t v, unsigned r) {
  return static_cast<uint8_t>((v >> r) | (v << ((8 - r) & 7)));
}

// c is the low 8 bits of the byte's offset within the archive.
inline constexpr uint8_t UnscrambleByte(uint8_t b, uint8_t c) {
  return static_cast<uint8_t>(Rotl8(static_cast<uint8_t>(b ^ c), kScrambleRotation) - c);
}
inline constexpr uint8_t ScrambleByte(uint8_t s, uint8_t c) {
  return static_cast<uint8_t>(Rotr8(static_cast<uint8_t>(s + c), kScrambleRotation) ^ c);
}

inline constexpr uint32_t EncodeTrailer(uint32_t length) {
  return (length * kTrailerDivisor) ^ kTrailerMask;
}
inline constexpr uint32_t DecodeTrailer(uint32_t word) {
  return (word ^ kTrailerMask) / kTrailerDivisor;
}

static_assert(UnscrambleByte(ScrambleByte(0xA5, 0x17), 0x17) == 0xA5);
static_assert(DecodeTrailer(EncodeTrailer(123456)) == 123456);

}  // namespace datastore
