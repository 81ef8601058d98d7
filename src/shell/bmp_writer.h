#pragma once
// Writes one screen picture as an uncompressed 24-bit BMP.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Bytes of one stored row: 3 per pixel, padded to a multiple of 4.
uint32_t BmpRowBytes(uint32_t width);

// The 54 bytes of file and information header for a bottom-up 24-bit picture.
std::vector<uint8_t> BmpHeader(uint32_t width, uint32_t height);

// rowPixels(y) gives the width 4-byte pixels (blue, green, red, alpha) of screen row y,
// 0 being the top. Rows are stored from the bottom up, alpha dropped. Without a row
// source only the headers are written. An existing file is replaced; false when the
// file cannot be created (write results are not checked, as for any frame dump).
bool WriteBmp(const std::string& path, uint32_t width, uint32_t height,
              const std::function<const uint8_t*(uint32_t y)>& rowPixels);
