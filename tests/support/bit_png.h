#pragma once
// Large images in a few kilobytes, for tests of the limits on what a file may make us decode.
#include <cstdint>
#include <vector>

namespace testsupport {

// A 1-bit greyscale PNG of w x h black pixels: deflate's fixed codes repeat the zero byte
// with one 13-bit match per 258 bytes, so any size takes only kilobytes.
inline std::vector<uint8_t> BlackBitPng(uint32_t w, uint32_t h) {
  struct {
    std::vector<uint8_t> out = {0x78, 0x01};  // zlib header: deflate, 32 KiB window
    uint32_t pending = 0;
    int used = 0;
    void Put(uint32_t value, int bits) {  // least significant bit first
      for (int i = 0; i < bits; ++i) {
        pending |= ((value >> i) & 1u) << used;
        if (++used == 8) out.push_back(uint8_t(pending)), pending = 0, used = 0;
      }
    }
    void Code(uint32_t code, int bits) {  // Huffman codes go most significant bit first
      for (int i = bits - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
    }
  } z;
  const uint64_t raw = uint64_t(h) * (1 + (w + 7) / 8);  // a filter byte and the row, all 0
  z.Put(1, 1);  // the last block
  z.Put(1, 2);  // fixed codes
  z.Code(0x30, 8);  // literal 0
  uint64_t left = raw - 1;
  for (; left >= 258; left -= 258) {
    z.Code(0xC5, 8);  // length 258
    z.Code(0, 5);     // distance 1
  }
  for (; left > 0; --left) z.Code(0x30, 8);
  z.Code(0, 7);  // end of block
  if (z.used) z.out.push_back(uint8_t(z.pending));
  const uint32_t adler = uint32_t(raw % 65521) << 16 | 1;
  for (int shift = 24; shift >= 0; shift -= 8) z.out.push_back(uint8_t(adler >> shift));

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(data.size() >> shift));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = start; i < png.size(); ++i) {
      crc ^= png[i];
      for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(crc >> shift));
  };
  std::vector<uint8_t> header;
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(v >> shift));
  header.insert(header.end(), {1, 0, 0, 0, 0});  // 1 bit, greyscale, deflate, no interlace
  chunk("IHDR", header);
  chunk("IDAT", z.out);
  chunk("IEND", {});
  return png;
}

}  // namespace testsupport
