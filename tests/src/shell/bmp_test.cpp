// The frame dump's BMP files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/bmp_writer.h"

namespace {

uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian. The top byte is cast before shifting because a value of 128 or more would
  // overflow a signed int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // Binary mode keeps line-end bytes untouched on Windows. A file that cannot be opened reads as
  // empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Bmp, FileSizesFollowPaddedRows) {
  struct Case {
    uint32_t width, height, rowBytes, fileSize;
  };
  // Three bytes per pixel, rounded up to a multiple of four: width 5 gives 15, padded to 16, and
  // with 54 header bytes the file has 70.
  for (const Case& c : {Case{640, 480, 1920, 54 + 1920 * 480}, Case{800, 600, 2400, 54 + 2400 * 600},
                        Case{1, 5, 4, 54 + 20}, Case{3, 2, 12, 78}, Case{5, 1, 16, 70}}) {
    EXPECT_EQ(BmpRowBytes(c.width), c.rowBytes) << c.width;
    EXPECT_EQ(Read32(BmpHeader(c.width, c.height), 2), c.fileSize) << c.width;
  }
}

TEST(Bmp, HeaderFieldsAndBottomUpRowsWithoutAlpha) {
  // Rows of 6 bytes are padded to 8, so the file has 54 + 3 x 8 = 78 bytes.
  const uint32_t width = 2, height = 3;
  // Row y, pixel x: blue = 10*y + x, green = 100 + y, red = 200 + x, alpha 0x77.
  std::vector<uint8_t> screen;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      screen.insert(screen.end(), {uint8_t(10 * y + x), uint8_t(100 + y), uint8_t(200 + x), 0x77});
  const std::string path = "bmp_test.bmp";
  // The temporary stream closes at the end of this statement, before WriteBmp opens the same path.
  std::ofstream(path) << "an older, longer file that must be replaced entirely by the new picture";
  // The callback counts rows from the top; the writer turns the order round.
  ASSERT_TRUE(WriteBmp(path, width, height, [&](uint32_t y) { return screen.data() + 4 * width * y; }));

  const std::vector<uint8_t> expected = {
      'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // info header
      20, 102, 200, 21, 102, 201, 0, 0,                             // bottom row (y = 2)
      10, 101, 200, 11, 101, 201, 0, 0,
      0, 100, 200, 1, 100, 201, 0, 0,                               // top row
  };
  EXPECT_EQ(ReadFile(path), expected);

  // A picture that could not be read gives the headers alone.
  ASSERT_TRUE(WriteBmp(path, width, height, nullptr));
  // The file shrinks from 78 to 54 bytes, so old pixels are not left behind.
  EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(expected.begin(), expected.begin() + 54));
  EXPECT_FALSE(WriteBmp("no-such-folder/x.bmp", 1, 1, nullptr));
  std::filesystem::remove(path);
}

}  // namespace
