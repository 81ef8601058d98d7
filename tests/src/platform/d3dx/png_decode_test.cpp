/*
 * Checks d3dx::DecodePngBgra byte for byte against stb_image, on PNG files that libpng builds in
 * memory. MakePng writes a file for a Kind, StbBgra turns it into the reference pixels, and the
 * decoder must give the same 37 x 23 picture. A second test damages such files and states for each
 * whether stb_image and the decoder accept it. There FindChunk locates the chunk to edit and
 * FixCrc makes its CRC valid again, so that the edit itself is what gets tested.
 */
#include "platform/d3dx/png_decode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stb_image.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The flags add chunks or change the row order: trns writes a tRNS chunk, which is an alpha table
// for a palette and a single transparent colour for grey or RGB.
struct Kind {
  std::string name;
  int colour, depth;
  bool trns = false, interlaced = false, gamma = false;
};

// libpng's write callback; the io pointer is the Bytes that MakePng passed to png_set_write_fn.
void Write(png_structp png, png_bytep data, size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

int Channels(int colour) {
  return colour == PNG_COLOR_TYPE_RGB ? 3 : colour == PNG_COLOR_TYPE_RGBA ? 4 : colour == PNG_COLOR_TYPE_GA ? 2 : 1;
}

// A 37 x 23 file of the kind, with random samples, every filter, and (with tRNS) the
// transparent colour at the start of each row.
Bytes MakePng(const Kind& kind) {
  const uint32_t w = 37, h = 23;
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, Write, nullptr);
  png_set_IHDR(png, info, w, h, kind.depth, kind.colour,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  // A fixed seed gives the same file on each run. Kinds with equal colour type and depth share it,
  // so rgb8 and rgb8_trns both start from 208.
  std::mt19937 random(uint32_t(kind.colour * 100 + kind.depth));
  const int entries = kind.colour == PNG_COLOR_TYPE_PALETTE ? 1 << kind.depth : 0;
  std::vector<png_color> palette(entries);
  for (png_color& c : palette) c = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
  if (entries) png_set_PLTE(png, info, palette.data(), entries);
  png_color_16 key{};
  // Keeps the key within the bit depth: at depth 2 the mask is 3.
  const int maxSample = (1 << kind.depth) - 1;
  key.gray = uint16_t(random() & maxSample);
  key.red = uint16_t(random() & maxSample), key.green = uint16_t(random() & maxSample);
  key.blue = uint16_t(random() & maxSample);
  std::vector<uint8_t> alphas(entries);
  for (uint8_t& a : alphas) a = uint8_t(random());
  // Only half the palette gets an alpha, 128 of 256 entries at depth 8; PNG treats the rest as
  // opaque. Without a palette the count is 0 and the key applies.
  if (kind.trns) png_set_tRNS(png, info, alphas.data(), int(alphas.size() / 2), &key);
  if (kind.gamma) {
    png_set_gAMA_fixed(png, info, 45455);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
  // Writes the chunks that come ahead of the pixels, so the palette, tRNS and gamma must be set by
  // now.
  png_write_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<Bytes> rows(h, Bytes(rowBytes));
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) {
    for (uint8_t& b : row) b = uint8_t(random());
    // Random samples would seldom hit the key, so it is planted. Below 8 bits it fills the top
    // bits of the first byte: a 2-bit key of 3 sets 0xC0 and keeps the low six bits.
    if (kind.trns && kind.colour != PNG_COLOR_TYPE_PALETTE) {
      // The first pixel is the key colour, in its own bit depth.
      if (kind.colour == PNG_COLOR_TYPE_GRAY && kind.depth < 8)
        row[0] = uint8_t((row[0] & (0xFF >> kind.depth)) | (key.gray << (8 - kind.depth)));
      else {
        // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
        const uint16_t samples[3] = {kind.colour == PNG_COLOR_TYPE_GRAY ? key.gray : key.red, key.green, key.blue};
        for (int c = 0; c < Channels(kind.colour); ++c)
          for (int b = 0; b < kind.depth / 8; ++b)
            row[c * kind.depth / 8 + b] = uint8_t(samples[c] >> (kind.depth == 16 && b == 0 ? 8 : 0));
      }
    }
    if (entries && kind.depth == 8)
      for (uint8_t& b : row) b = uint8_t(b % entries);
    pointers.push_back(row.data());
  }
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// stb_image's pixels, as B, G, R, A; empty when it refuses the file.
Bytes StbBgra(const Bytes& file) {
  int w = 0, h = 0, n = 0;
  // Asking for 4 channels expands grey, palette and RGB to RGBA; 16-bit samples come back as 8-bit
  // ones.
  stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
  if (!pixels) return {};
  Bytes out(pixels, pixels + size_t(w) * h * 4);
  stbi_image_free(pixels);
  for (size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

// DamagedFilesAreLeftToStbImage takes entries 0 and 1 by index and needs them to stay RGB and RGBA
// at 8 bits.
const Kind kKinds[] = {
    {"rgb8", PNG_COLOR_TYPE_RGB, 8},
    {"rgba8", PNG_COLOR_TYPE_RGBA, 8},
    {"grey8", PNG_COLOR_TYPE_GRAY, 8},
    {"grey_alpha8", PNG_COLOR_TYPE_GA, 8},
    {"grey1", PNG_COLOR_TYPE_GRAY, 1},
    {"grey2", PNG_COLOR_TYPE_GRAY, 2},
    {"grey4", PNG_COLOR_TYPE_GRAY, 4},
    {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
    {"palette8_trns", PNG_COLOR_TYPE_PALETTE, 8, true},
    {"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, true},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
    {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, true},
    {"grey8_trns", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey2_trns", PNG_COLOR_TYPE_GRAY, 2, true},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16},
    {"rgba16", PNG_COLOR_TYPE_RGBA, 16},
    {"grey16", PNG_COLOR_TYPE_GRAY, 16},
    {"grey_alpha16", PNG_COLOR_TYPE_GA, 16},
    {"rgb16_trns", PNG_COLOR_TYPE_RGB, 16, true},
    {"grey16_trns", PNG_COLOR_TYPE_GRAY, 16, true},
    {"rgba8_interlaced", PNG_COLOR_TYPE_RGBA, 8, false, true},
    {"palette2_trns_interlaced", PNG_COLOR_TYPE_PALETTE, 2, true, true},
    {"rgb16_interlaced", PNG_COLOR_TYPE_RGB, 16, false, true},
    {"rgb8_gamma_srgb", PNG_COLOR_TYPE_RGB, 8, false, false, true},
};

TEST(PngDecode, EveryKindGivesStbImagesPixels) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes file = MakePng(kind);
    const Bytes expected = StbBgra(file);
    ASSERT_FALSE(expected.empty());
    Bytes got;
    // The size must match the one in MakePng. The comparison covers length too, so the output has
    // to be exactly 37 * 23 * 4 = 3404 bytes.
    ASSERT_TRUE(d3dx::DecodePngBgra(file.data(), file.size(), 37, 23, got));
    EXPECT_TRUE(got == expected);
  }
}

// The offset of the first chunk of a type (its length field).
size_t FindChunk(const Bytes& file, const char* type) {
  // Chunks start after the 8-byte signature, and each takes 12 bytes (length, type, CRC) plus its
  // data: IHDR at 8 holds 13 bytes, so the next is at 33. A missing type gives the file size.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
    at += 12 + length;
  }
  return file.size();
}

// The CRC covers the type and data but not the length field, hence the start at chunk + 4 and the
// 4 extra bytes. It is stored high byte first, right after the data.
void FixCrc(Bytes& file, size_t chunk) {
  const uint32_t length = uint32_t(file[chunk]) << 24 | file[chunk + 1] << 16 | file[chunk + 2] << 8 | file[chunk + 3];
  const uint32_t crc = uint32_t(crc32(0, &file[chunk + 4], length + 4));
  for (int i = 0; i < 4; ++i) file[chunk + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
}

// A damaged file is left to stb_image, which then gives today's result (pixels or a refusal);
// a wrong zlib checksum, which stb_image does not check, is not checked here either.
TEST(PngDecode, DamagedFilesAreLeftToStbImage) {
  const Bytes good = MakePng(kKinds[0]);
  const size_t idat = FindChunk(good, "IDAT"), iend = FindChunk(good, "IEND");
  ASSERT_LT(iend, good.size());
  struct Case {
    std::string name;
    Bytes file;
    bool stbDecodes, libpngDecodes;
  };
  std::vector<Case> cases;
  Bytes badCrc = good;
  badCrc[iend - 1] ^= 0x55;  // the last IDAT's CRC
  cases.push_back({"bad IDAT CRC", badCrc, true, false});
  Bytes badAdler = good;
  // The four bytes before IEND are the CRC, so the fifth from the end is data. FixCrc gets the
  // first IDAT, which must also be the last: the 23 rows of 1 + 111 bytes are just 2576 before
  // compression.
  badAdler[iend - 5] ^= 0x55;  // the zlib stream's last byte
  FixCrc(badAdler, FindChunk(badAdler, "IDAT"));
  cases.push_back({"bad zlib checksum", badAdler, true, true});
  cases.push_back({"cut inside IDAT", Bytes(good.begin(), good.begin() + long(idat + 40)), false, false});
  cases.push_back({"no IEND", Bytes(good.begin(), good.begin() + long(iend)), false, false});
  Bytes badHeader = good;
  // Signature 8, IHDR length and type 8, width and height 8: the depth is at offset 24.
  badHeader[8 + 8 + 8] = 3;  // bit depth 3
  FixCrc(badHeader, 8);
  cases.push_back({"bad bit depth", badHeader, false, false});
  Kind rgbaKind = kKinds[1];
  Bytes alphaTrns = MakePng(rgbaKind);
  {
    // A tRNS chunk in a file with an alpha channel, before IDAT.
    const size_t at = FindChunk(alphaTrns, "IDAT");
    // Six data bytes hold the 16-bit samples 1, 2 and 3; the four zeros at the end are room for
    // the CRC that FixCrc writes.
    const Bytes chunk = {0, 0, 0, 6, 't', 'R', 'N', 'S', 0, 1, 0, 2, 0, 3, 0, 0, 0, 0};
    alphaTrns.insert(alphaTrns.begin() + long(at), chunk.begin(), chunk.end());
    FixCrc(alphaTrns, at);
  }
  cases.push_back({"tRNS with alpha", alphaTrns, false, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = StbBgra(c.file);
    // Confirms the assumption about stb_image itself before the decoder is judged.
    EXPECT_EQ(!expected.empty(), c.stbDecodes);
    Bytes got;
    EXPECT_EQ(d3dx::DecodePngBgra(c.file.data(), c.file.size(), 37, 23, got), c.libpngDecodes);
    // After a refusal only the return value is checked, not what is left in got.
    if (c.libpngDecodes) {
      EXPECT_TRUE(got == expected);
    }
  }
}

}  // namespace
