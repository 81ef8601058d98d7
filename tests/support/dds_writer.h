#pragma once
// Writes DDS files for image-loading tests: the 128-byte header, then the levels as given.
#include <cstdint>
#include <vector>

namespace testsupport {

struct DdsPixelFormat {
  uint32_t flags = 0;   // 0x4 four-character code, 0x40 RGB, 0x1 alpha pixels, 0x20000 luminance, 0x80000 du/dv
  uint32_t fourCC = 0;  // "DXT1", "DXT3", "DXT5" as little-endian codes
  uint32_t bits = 0, r = 0, g = 0, b = 0, a = 0;
};

constexpr uint32_t DdsFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

inline DdsPixelFormat DdsCompressed(char digit) { return {0x4, DdsFourCC('D', 'X', 'T', digit)}; }
inline DdsPixelFormat DdsA8R8G8B8() { return {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}; }
inline DdsPixelFormat DdsX8R8G8B8() { return {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}; }
inline DdsPixelFormat DdsR5G6B5() { return {0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0}; }
inline DdsPixelFormat DdsL8() { return {0x20000, 0, 8, 0xFF, 0, 0, 0}; }
inline DdsPixelFormat DdsA8L8() { return {0x20001, 0, 16, 0xFF, 0, 0, 0xFF00}; }
inline DdsPixelFormat DdsV8U8() { return {0x80000, 0, 16, 0xFF, 0xFF00, 0, 0}; }

// mipCount is written as given (0 leaves the field empty, as many writers do for one level).
std::vector<uint8_t> WriteDds(uint32_t width, uint32_t height, uint32_t mipCount, const DdsPixelFormat& format,
                              const std::vector<std::vector<uint8_t>>& levels);

}  // namespace testsupport
