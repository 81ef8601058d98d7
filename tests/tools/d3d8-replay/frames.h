#pragma once
// Pictures written and read as the replayers write them (RGB PNG), and the last line of a
// program's output, where the comparison prints its summary.
#include <stb_image.h>
#include <stb_image_write.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace d3d8test {

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // r, g, b per pixel, row 0 at the top
  std::array<int, 3> At(int x, int y) const {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline Rgb ReadPng(const std::filesystem::path& path) {
  Rgb rgb;
  int channels = 0;
  if (unsigned char* data = stbi_load(path.c_str(), &rgb.width, &rgb.height, &channels, 3)) {
    rgb.pixels.assign(data, data + size_t(rgb.width) * rgb.height * 3);
    stbi_image_free(data);
  }
  return rgb;
}

inline void WritePng(const std::filesystem::path& path, const Rgb& rgb) {
  stbi_write_png(path.c_str(), rgb.width, rgb.height, 3, rgb.pixels.data(), rgb.width * 3);
}

// The last line of a program's output.
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace d3d8test
