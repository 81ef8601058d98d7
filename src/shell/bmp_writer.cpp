#include "shell/bmp_writer.h"

#include <cstdio>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

}  // namespace

uint32_t BmpRowBytes(uint32_t width) {
  return (3 * width + 3) & ~3u;
}

std::vector<uint8_t> BmpHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> header;
  header.reserve(54);
  Put16(header, 0x4D42);  // "BM"
  Put32(header, 54 + BmpRowBytes(width) * height);
  Put32(header, 0);   // two reserved words
  Put32(header, 54);  // pixels follow the headers
  Put32(header, 40);
  Put32(header, width);
  Put32(header, height);  // positive: bottom-up rows
  Put16(header, 1);       // planes
  Put16(header, 24);      // bits per pixel
  for (int i = 0; i < 6; ++i) Put32(header, 0);  // no compression; size, resolution, colours unset
  return header;
}

bool WriteBmp(const std::string& path, uint32_t width, uint32_t height,
              const std::function<const uint8_t*(uint32_t y)>& rowPixels) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const std::vector<uint8_t> header = BmpHeader(width, height);
  std::fwrite(header.data(), 1, header.size(), file);
  if (rowPixels) {
    // One row buffer for the whole picture; its padding stays zero.
    std::vector<uint8_t> row(BmpRowBytes(width), 0);
    for (uint32_t y = height; y-- > 0;) {
      const uint8_t* pixels = rowPixels(y);
      for (uint32_t x = 0; x < width; ++x) {
        row[3 * x] = pixels[4 * x];
        row[3 * x + 1] = pixels[4 * x + 1];
        row[3 * x + 2] = pixels[4 * x + 2];
      }
      std::fwrite(row.data(), 1, row.size(), file);
    }
  }
  std::fclose(file);
  return true;
}
