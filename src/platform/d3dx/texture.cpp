/*
 * Decodes image files held in memory and turns them into Direct3D textures with their mip levels.
 * DecodeImage fills an ImageData from DDS, PNG or any file stb_image reads; Requested and
 * Requirements settle a Plan of size, level count and format; BuildLevels makes the bytes for it
 * and CopyLevels writes them to the texture. PreparedTexture can build the levels ahead, without a
 * device, from a TextureCaps snapshot, and TextureMaker::Create uses them only when the device's
 * own plan comes out equal. FilterTexture rebuilds the lower levels of an existing texture with
 * the same pixel helpers.
 */
#include "platform/d3dx/texture.h"

#include <stb_dxt.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "platform/d3dx/png_decode.h"
#include "platform/gfx/format.h"

namespace d3dx {

using namespace gfx;

// One decoded image: its levels either as A8R8G8B8 pixels or, for DDS files, in the
// file's own format (rows top first).
struct ImageData {
  uint32_t width = 0, height = 0;
  // For files other than DDS this is what a texture gets by default, not how the pixels are held:
  // a grey PNG has L8 here and A8R8G8B8 bytes in levels.
  Format format = D3DFMT_UNKNOWN;  // the file's format
  ImageFileFormat fileFormat = D3DXIFF_BMP;
  // A DDS file has one entry per level, in its own format. Other files have one entry, held as
  // A8R8G8B8 whatever format says. A header-only read of a DDS file leaves empty vectors, so that
  // only their count means anything; for other files it leaves none.
  std::vector<std::vector<uint8_t>> levels;  // stored in `format`
};

namespace {

using Image = ImageData;

// Put together byte by byte, so p needs no alignment and the host's byte order does not matter.
// The top byte is cast first because a value of 0x80 or more shifted left by 24 does not fit in an
// int.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
// Bits of the pixel format's flags. DdsFormat tests them in a fixed order: FourCC, bump,
// luminance, alpha alone, then RGB, so a file with several of them set is read by the first that
// applies.
constexpr uint32_t kDdpfAlphaPixels = 0x1;
constexpr uint32_t kDdpfFourCC = 0x4;
constexpr uint32_t kDdpfRgb = 0x40;
constexpr uint32_t kDdpfLuminance = 0x20000;
constexpr uint32_t kDdpfBumpDuDv = 0x80000;
constexpr uint32_t kDdpfAlpha = 0x2;

// Maps a DDS pixel format to the format of ours with the same memory layout.
Format DdsFormat(uint32_t flags, uint32_t fourCC, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // The D3DFMT_DXT values are the FourCC codes themselves, so a known code is returned unchanged.
  if (flags & kDdpfFourCC) {
    switch (fourCC) {
      case D3DFMT_DXT1:
      case D3DFMT_DXT2:
      case D3DFMT_DXT3:
      case D3DFMT_DXT4:
      case D3DFMT_DXT5: return fourCC;
      default: return D3DFMT_UNKNOWN;
    }
  }
  // The alpha mask counts only when a flag announces alpha. A 32-bit file with mask 0xFF000000 but
  // no alpha flag therefore ends as X8R8G8B8.
  const bool alpha = (flags & (kDdpfAlphaPixels | kDdpfAlpha)) != 0;
  if (flags & kDdpfBumpDuDv) return bits == 16 && r == 0xFF && g == 0xFF00 ? D3DFMT_V8U8 : D3DFMT_UNKNOWN;
  if (flags & kDdpfLuminance) {
    if (bits == 8 && r == 0xFF) return D3DFMT_L8;
    if (bits == 16 && r == 0xFF && alpha && a == 0xFF00) return D3DFMT_A8L8;
    return D3DFMT_UNKNOWN;
  }
  if ((flags & kDdpfAlpha) && !(flags & kDdpfRgb)) return bits == 8 && a == 0xFF ? D3DFMT_A8 : D3DFMT_UNKNOWN;
  if (!(flags & kDdpfRgb)) return D3DFMT_UNKNOWN;
  struct Layout {
    uint32_t bits, r, g, b, a;
    Format format;
  } layouts[] = {
      {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, D3DFMT_A8R8G8B8}, {32, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_X8R8G8B8},
      {24, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_R8G8B8},            {16, 0xF800, 0x7E0, 0x1F, 0, D3DFMT_R5G6B5},
      {16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5},        {16, 0x7C00, 0x3E0, 0x1F, 0, D3DFMT_X1R5G5B5},
      {16, 0xF00, 0xF0, 0xF, 0xF000, D3DFMT_A4R4G4B4},           {16, 0xF00, 0xF0, 0xF, 0, D3DFMT_X4R4G4B4},
  };
  // With alpha announced the mask must match exactly, and an announced mask of 0 still finds the
  // entry without alpha. Without it only the entries whose mask is 0 can match, whatever the file
  // holds in that field.
  for (const Layout& l : layouts)
    if (l.bits == bits && l.r == r && l.g == g && l.b == b && (alpha ? l.a == a : l.a == 0)) return l.format;
  return D3DFMT_UNKNOWN;
}

// Reads the 128 bytes of magic and header, then takes the levels one after the other, each as
// packed rows with no padding. Returns false for a layout DdsFormat does not know. With headerOnly
// no pixel data is needed or copied.
bool DecodeDds(const uint8_t* data, size_t size, Image& image, bool headerOnly) {
  if (size < 128 || Le32(data) != kDdsMagic || Le32(data + 4) != 124) return false;
  const uint32_t height = Le32(data + 12), width = Le32(data + 16);
  uint32_t mips = Le32(data + 28);
  // The pixel format block starts at byte 76 and is 32 bytes long: its size, flags, FourCC, bit
  // count and then the four channel masks.
  const uint8_t* pf = data + 76;
  if (Le32(pf) != 32) return false;
  const Format format = DdsFormat(Le32(pf + 4), Le32(pf + 8), Le32(pf + 12), Le32(pf + 16), Le32(pf + 20),
                                  Le32(pf + 24), Le32(pf + 28));
  // The limit of 16384 on each side keeps the level sizes small and fits the cap of 15 levels
  // below, since a side of 16384 reaches 1 after 14 halvings.
  if (format == D3DFMT_UNKNOWN || width == 0 || height == 0 || width > 16384 || height > 16384) return false;
  // A count of 0 means the file holds just its top level.
  if (mips == 0) mips = 1;
  mips = std::min(mips, 15u);
  image.width = width;
  image.height = height;
  image.format = format;
  image.fileFormat = D3DXIFF_DDS;
  size_t offset = 128;
  for (uint32_t level = 0; level < mips; ++level) {
    // Each side halves and stops at 1. A 256x64 image has 2x1 at level 7, where 64 >> 7 alone
    // would give 0.
    const uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    const size_t bytes = SurfaceBytes(format, w, h);
    // The header-only path skips this test, so it reports the level count of the header even when
    // the data ends early, while a full decode keeps only the levels that are there.
    if (offset + bytes > size && !headerOnly) {
      // A file that ends inside its top level is damaged; missing lower levels are rebuilt.
      if (level == 0) return false;
      break;
    }
    if (!headerOnly) image.levels.emplace_back(data + offset, data + offset + bytes);
    offset += bytes;
    if (headerOnly) image.levels.emplace_back();
  }
  return true;
}

// stb_image's pixels as A8R8G8B8.
bool DecodeWithStb(const uint8_t* data, size_t size, int w, int h, std::vector<uint8_t>& argb) {
  // The 4 makes stb_image give four bytes a pixel whatever the file has; n receives the file's own
  // channel count and is not used. The unique_ptr frees the pixels also when the resize below
  // throws.
  int n = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, int(size), &w, &h, &n, 4),
                                                       stbi_image_free);
  if (!pixels) return false;
  // Keep the decoded pixels as A8R8G8B8 (the memory order B, G, R, A): the first and third
  // bytes of each pixel trade places, four pixels at a time where the compiler can do them
  // together.
  const size_t count = size_t(w) * h;
  argb.resize(count * 4);
  const uint8_t* from = pixels.get();
  uint8_t* to = argb.data();
  size_t i = 0;
  // The word trick holds only where the first byte is the lowest one; on other machines the loop
  // after it does all the pixels.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= count; i += 4) {
      uint32_t p[4];
      std::memcpy(p, from + i * 4, 16);
      // Alpha and green stay while red and blue swap. Bytes R=1, G=2, B=3, A=4 load as 0x04030201
      // and become 0x04010203, stored as 3, 2, 1, 4.
      for (uint32_t& v : p) v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
      std::memcpy(to + i * 4, p, 16);
    }
  }
  // Takes the up to three pixels left over from the groups of four.
  for (; i < count; ++i) {
    to[i * 4] = from[i * 4 + 2];
    to[i * 4 + 1] = from[i * 4 + 1];
    to[i * 4 + 2] = from[i * 4];
    to[i * 4 + 3] = from[i * 4 + 3];
  }
  return true;
}

// About twice the densest packing described in DecodeImage, so real files pass. A file of 100
// bytes may claim at most 1638400 pixels, such as 1280x1280.
constexpr uint64_t kMaxPixelsPerFileByte = 16384;

// Fills image from any supported file. The kind is told from the first bytes, not from a name.
// With headerOnly the size, format and file kind are set and no pixels are decoded. On false,
// image may be partly filled, so callers must drop it.
bool DecodeImage(const uint8_t* data, size_t size, Image& image, bool headerOnly) {
  if (!data || size == 0) return false;
  if (size >= 4 && Le32(data) == kDdsMagic) return DecodeDds(data, size, image, headerOnly);
  // stb_image takes the length as an int, so a larger size would turn negative in the casts below.
  if (size > 0x7FFFFFFF) return false;
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) return false;
  // stb_image reads some headers with no width or height as valid; such an image is damaged.
  if (w <= 0 || h <= 0) return false;
  // Only the reported file kind depends on these bytes, apart from PNG, which also chooses the
  // decoder below. Whatever stb_image accepted and is none of the first three is reported as TGA.
  if (size >= 8 && data[0] == 0x89 && data[1] == 'P') image.fileFormat = D3DXIFF_PNG;
  else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) image.fileFormat = D3DXIFF_JPG;
  else if (size >= 2 && data[0] == 'B' && data[1] == 'M') image.fileFormat = D3DXIFF_BMP;
  else image.fileFormat = D3DXIFF_TGA;
  image.width = uint32_t(w);
  image.height = uint32_t(h);
  // comp is the file's channel count: 1 is grey, 2 grey with alpha, 3 colour, 4 colour with alpha.
  image.format = comp == 1 ? D3DFMT_L8 : comp == 2 ? D3DFMT_A8L8 : comp == 3 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
  if (headerOnly) return true;
  // No format stb_image reads packs more than about 8256 pixels into a byte (deflate's
  // 1032:1 with 1-bit pixels): a header that claims more than the data can hold is damaged,
  // and decoding it would take minutes and gigabytes for a few hundred bytes.
  if (uint64_t(w) * uint64_t(h) > uint64_t(size) * kMaxPixelsPerFileByte) return false;
  // The test above bounds the claim by the file's length; this one bounds the memory taken,
  // however long the file is.
  if (uint64_t(w) * uint64_t(h) > kMaxImagePixels) return false;
  std::vector<uint8_t> argb;
  // libpng decodes the PNG files it finds nothing wrong with faster; stb_image decides the rest.
  if (image.fileFormat != D3DXIFF_PNG || !DecodePngBgra(data, size, uint32_t(w), uint32_t(h), argb)) {
    // A failed PNG decode has already sized the buffer and may have written some rows, so it is
    // emptied before the other decoder fills it.
    argb.clear();
    if (!DecodeWithStb(data, size, w, h, argb)) return false;
  }
  image.format = D3DFMT_A8R8G8B8;
  image.levels.push_back(std::move(argb));
  // The format a default-format texture gets: without alpha in the file, none in the texture.
  if (comp == 1) image.format = D3DFMT_L8;
  if (comp == 3) image.format = D3DFMT_X8R8G8B8;
  if (comp == 2) image.format = D3DFMT_A8L8;
  return true;
}

// 32-bit formats whose bytes in memory are a little-endian A8R8G8B8 value (X8R8G8B8's
// unused byte reads as opaque and is written as 0xFF).
bool IsArgb32(Format format) {
  // The 32-bit shortcuts in ToArgb and FromArgb rest on this. Where it is false the same formats
  // go through ReadPixel and WritePixel one pixel at a time.
  return std::endian::native == std::endian::little && (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8);
}

// A level of any format as A8R8G8B8 pixels.
std::vector<uint32_t> ToArgb(Format format, const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h) {
  // Expects packed rows, as DecodeDds and FromArgb make them. The result always has w * h entries.
  std::vector<uint32_t> out(size_t(w) * h);
  if (IsCompressed(format)) {
    // Sides are rounded up to whole blocks of 4: a width of 5 gives (5 + 3) / 4 = 2 blocks.
    const uint32_t blocksX = std::max(1u, (w + 3) / 4), blocksY = std::max(1u, (h + 3) / 4);
    const uint32_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    for (uint32_t by = 0; by < blocksY; ++by)
      for (uint32_t bx = 0; bx < blocksX; ++bx) {
        uint32_t texels[16];
        // A block always decodes to 16 texels, even at the edge. For a width of 5 only the first
        // column of the second block is kept, as the others lie outside the image.
        DecodeBlock(format, &bytes[(by * blocksX + bx) * blockBytes], texels);
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x)
            if (bx * 4 + x < w && by * 4 + y < h) out[(by * 4 + y) * w + bx * 4 + x] = texels[y * 4 + x];
      }
    return out;
  }
  if (IsArgb32(format)) {
    // The memory order B, G, R, A is the pixel value's own on this machine.
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    // The unused byte may hold anything in the file. It is set to opaque so that a later
    // conversion to a format with alpha does not make the texture see-through.
    if (format == D3DFMT_X8R8G8B8)
      for (uint32_t& p : out) p |= 0xFF000000u;
    return out;
  }
  FormatInfo info;
  DescribeFormat(format, &info);
  const uint32_t bpp = info.bitsPerPixel / 8;
  // Works in whole bytes per pixel, so the format must have a bit count that is a multiple of 8.
  for (size_t i = 0; i < out.size(); ++i) out[i] = ReadPixel(format, &bytes[i * bpp]);
  return out;
}

// Pixels in A8R8G8B8 to a level of the given format (DXT formats are compressed).
std::vector<uint8_t> FromArgb(Format format, const std::vector<uint32_t>& pixels, uint32_t w, uint32_t h) {
  // The opposite of ToArgb, giving packed rows of the same layout. DXT blocks are compressed one
  // at a time, and the results do not depend on neighbouring blocks.
  std::vector<uint8_t> out(SurfaceBytes(format, w, h));
  if (IsCompressed(format)) {
    const uint32_t blocksX = std::max(1u, (w + 3) / 4), blocksY = std::max(1u, (h + 3) / 4);
    const uint32_t blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
    for (uint32_t by = 0; by < blocksY; ++by)
      for (uint32_t bx = 0; bx < blocksX; ++bx) {
        unsigned char rgba[64];
        bool transparent = false;
        for (uint32_t y = 0; y < 4; ++y)
          for (uint32_t x = 0; x < 4; ++x) {
            // Texels past the edge repeat the last row and column.
            const uint32_t sx = std::min(bx * 4 + x, w - 1), sy = std::min(by * 4 + y, h - 1);
            const uint32_t c = pixels[sy * w + sx];
            unsigned char* p = rgba + (y * 4 + x) * 4;
            // stb_dxt wants the bytes R, G, B, A, so the pixel value is taken apart by shifts.
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c), p[3] = uint8_t(c >> 24);
            // Alpha 127 counts as transparent and 128 as opaque. The flag is used for DXT1 only; a
            // block with no such texel keeps the four colours stb_dxt chose.
            transparent |= p[3] < 128;
          }
        uint8_t* block = &out[(by * blocksX + bx) * blockBytes];
        if (format == D3DFMT_DXT1) {
          stb_compress_dxt_block(block, rgba, 0, STB_DXT_HIGHQUAL);
          if (transparent) {
            // One-bit alpha: punch the transparent texels through the 3-colour mode.
            const uint16_t c0 = uint16_t(block[0] | (block[1] << 8)), c1 = uint16_t(block[2] | (block[3] << 8));
            // With c0 > c1 a DXT1 block has four colours and no transparency. With c0 <= c1 index
            // 2 is the midpoint and index 3 is transparent, so the two end colours must trade
            // places before index 3 can be used.
            if (c0 > c1) {
              std::swap(block[0], block[2]);
              std::swap(block[1], block[3]);
              // After the swap the indices must follow. A first row with indices 0, 1, 2, 3 is the
              // byte 0xE4; it becomes 1, 0, 2, 2, which is 0xA1. The two in-between colours merge,
              // since the mode has only one.
              uint32_t bits = Le32(block + 4), remapped = 0;
              for (int i = 0; i < 16; ++i) {
                static const uint32_t swapIndex[4] = {1, 0, 2, 2};  // 2 and 3 become the midpoint
                remapped |= swapIndex[(bits >> (2 * i)) & 3] << (2 * i);
              }
              bits = remapped;
              std::memcpy(block + 4, &bits, 4);
            }
            // Read again from the block, because the swap above may or may not have run. This must
            // come after the remapping, which would turn index 3 back into the midpoint.
            uint32_t bits = Le32(block + 4);
            for (int i = 0; i < 16; ++i)
              if (rgba[i * 4 + 3] < 128) bits |= 3u << (2 * i);
            std::memcpy(block + 4, &bits, 4);
          }
        } else if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
          // DXT3 keeps four bits of alpha for each texel where DXT5 interpolates. The colour half
          // has the same layout in both, so only bytes 8 to 15 of the DXT5 block are used.
          uint8_t dxt5[16];
          stb_compress_dxt_block(dxt5, rgba, 1, STB_DXT_HIGHQUAL);
          // Two texels a byte, the even one in the low half. The added 127 rounds to nearest:
          // alpha 128 gives (1920 + 127) / 255 = 8, and 255 gives 15.
          for (int i = 0; i < 8; ++i)
            block[i] = uint8_t(((rgba[(2 * i) * 4 + 3] * 15 + 127) / 255) | (((rgba[(2 * i + 1) * 4 + 3] * 15 + 127) / 255) << 4));
          std::memcpy(block + 8, dxt5 + 8, 8);
        } else {
          // DXT4 and DXT5 share this block layout, interpolated alpha first and colour after it.
          stb_compress_dxt_block(block, rgba, 1, STB_DXT_HIGHQUAL);
        }
      }
    return out;
  }
  if (IsArgb32(format)) {
    std::memcpy(out.data(), pixels.data(), pixels.size() * 4);
    if (format == D3DFMT_X8R8G8B8)
      for (size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
    return out;
  }
  FormatInfo info;
  DescribeFormat(format, &info);
  const uint32_t bpp = info.bitsPerPixel / 8;
  for (size_t i = 0; i < pixels.size(); ++i) WritePixel(format, pixels[i], &out[i * bpp]);
  return out;
}

// Half-size level: each texel averages the 2x2 (or 2x1) block above it.
std::vector<uint32_t> BoxDown(const std::vector<uint32_t>& src, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh) {
  // The averaging is plain, with alpha treated like any other channel. The source must be the
  // level directly above, since only columns 2x and 2x + 1 and the matching rows are read.
  std::vector<uint32_t> out(size_t(dw) * dh);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      // The clamp serves sides that are already 1: a 4x1 level reads its only row twice, so the
      // sum of four still divides by 4.
      const uint32_t x0 = std::min(x * 2, w - 1), x1 = std::min(x * 2 + 1, w - 1);
      const uint32_t y0 = std::min(y * 2, h - 1), y1 = std::min(y * 2 + 1, h - 1);
      const uint32_t c[4] = {src[y0 * w + x0], src[y0 * w + x1], src[y1 * w + x0], src[y1 * w + x1]};
      // The channels in two pairs of 16-bit lanes: a sum of four bytes fits in a lane.
      uint32_t even = 0x00020002u, odd = 0x00020002u;  // the rounding
      for (uint32_t v : c) {
        even += v & 0x00FF00FFu;
        odd += (v >> 8) & 0x00FF00FFu;
      }
      // Adding 2 before the shift rounds to nearest: 1, 2, 2, 2 sum to 7, and (7 + 2) >> 2 is 2.
      // The largest sum, 4 * 255 + 2 = 1022, stays inside its lane; the mask drops the bits the
      // upper lane shifts down.
      out[y * dw + x] = ((even >> 2) & 0x00FF00FFu) | (((odd >> 2) & 0x00FF00FFu) << 8);
    }
  return out;
}

// Scales A8R8G8B8 pixels to dw x dh. Equal sizes return a copy whatever the filter is.
std::vector<uint32_t> Resize(const std::vector<uint32_t>& src, uint32_t w, uint32_t h, uint32_t dw, uint32_t dh,
                             uint32_t filter) {
  if (w == dw && h == dh) return src;
  std::vector<uint32_t> out(size_t(dw) * dh, 0);
  // Only the low byte names the filter; the flags above it are ignored here. Any kind besides none
  // and point goes to stb_image_resize.
  const uint32_t kind = filter & 0xFF;
  if (kind == D3DX_FILTER_NONE) {
    // No scaling: the image sits in the top-left corner, the rest is transparent black.
    for (uint32_t y = 0; y < std::min(h, dh); ++y)
      for (uint32_t x = 0; x < std::min(w, dw); ++x) out[y * dw + x] = src[y * w + x];
    return out;
  }
  if (kind == D3DX_FILTER_POINT) {
    // Takes the texel at the rounded-down position: from 256 wide to 100, column 50 reads 50 * 256
    // / 100 = 128.
    for (uint32_t y = 0; y < dh; ++y)
      for (uint32_t x = 0; x < dw; ++x) out[y * dw + x] = src[(y * h / dh) * w + x * w / dw];
    return out;
  }
  // The strides of 0 mean packed rows. All four channels are filtered alike, so it does not matter
  // that the bytes are in B, G, R, A order.
  stbir_resize_uint8(reinterpret_cast<const unsigned char*>(src.data()), int(w), int(h), 0,
                     reinterpret_cast<unsigned char*>(out.data()), int(dw), int(dh), 0, 4);
  return out;
}

// The smallest power of two not below v: 300 gives 512, 256 stays 256, and 0 gives 1.
uint32_t NextPow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Counts the levels down to 1x1 by the longer side: 256x64 has 9, as 256 >> 8 is 1 and 256 >> 9 is
// 0.
uint32_t FullChain(uint32_t w, uint32_t h) {
  uint32_t levels = 1;
  while ((std::max(w, h) >> levels) > 0) ++levels;
  return levels;
}

// Formats to try, nearest first, when the requested one is not supported.
std::vector<Format> Fallbacks(Format format) {
  // hasAlpha picks between the two general lists at the end, so a format with alpha falls back
  // only to others that keep some.
  FormatInfo info;
  const bool alpha = DescribeFormat(format, &info) && info.hasAlpha;
  if (format == D3DFMT_V8U8) return {D3DFMT_V8U8, D3DFMT_X8R8G8B8};
  if (format == D3DFMT_L8) return {D3DFMT_L8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  if (format == D3DFMT_A8L8) return {D3DFMT_A8L8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
  if (format == D3DFMT_A8) return {D3DFMT_A8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
  // The 24-bit format is never tried itself; the request goes straight to the 32-bit one with the
  // same colours.
  if (format == D3DFMT_R8G8B8) return {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5};
  if (alpha) return {format, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5};
  return {format, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5};
}

// The device limits a texture's size and level count depend on.
struct Limits {
  uint32_t textureCaps = 0, maxWidth = 0, maxHeight = 0;
};

// The size, level count and format nearest those asked for, under the limits. supports(f)
// tells whether the device takes format f: 1 or 0, or -1 when that is not known, which
// sets *unknown and gives D3DERR_NOTAVAILABLE.
template <class Supports>
Result Requirements(const Limits& caps, ResourceType type, uint32_t* width, uint32_t* height, uint32_t* mipLevels,
                    uint32_t usage, Format* format, Supports supports, bool* unknown) {
  // A null pointer, 0 or D3DX_DEFAULT all ask for 256. Without a height pointer, as for cubes, the
  // height follows the width.
  uint32_t w = width && *width && *width != D3DX_DEFAULT ? *width : 256;
  uint32_t h = height && *height && *height != D3DX_DEFAULT ? *height : 256;
  if (!height) h = w;
  // The order of these steps matters: powers of two, then square, then the device's maximum.
  // 300x100 on a device needing both becomes 512x128, then 512x512, and a maximum of 256 brings it
  // to 256x256.
  const bool pow2 = (caps.textureCaps & D3DPTEXTURECAPS_POW2) ||
                    (type == D3DRTYPE_CUBETEXTURE && (caps.textureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2));
  if (pow2) {
    w = NextPow2(w);
    h = NextPow2(h);
  }
  if (caps.textureCaps & D3DPTEXTURECAPS_SQUAREONLY || type == D3DRTYPE_CUBETEXTURE) w = h = std::max(w, h);
  if (caps.maxWidth) w = std::min(w, caps.maxWidth);
  if (caps.maxHeight) h = std::min(h, caps.maxHeight);
  if (width) *width = w;
  if (height) *height = h;
  if (mipLevels) {
    // The chain is counted from the adjusted size, not the requested one. Asking for 20 levels of
    // a 256x64 texture gives 9.
    const uint32_t full = FullChain(w, h);
    uint32_t levels = (*mipLevels == 0 || *mipLevels == D3DX_DEFAULT) ? full : std::min(*mipLevels, full);
    // Devices without mipmaps and render targets get a single level, even when more were asked
    // for.
    if (!(caps.textureCaps & D3DPTEXTURECAPS_MIPMAP) || (usage & D3DUSAGE_RENDERTARGET)) levels = 1;
    *mipLevels = levels;
  }
  if (format) {
    Format wanted = (*format == D3DFMT_UNKNOWN || *format == D3DX_DEFAULT) ? D3DFMT_A8R8G8B8 : *format;
    std::vector<Format> candidates = Fallbacks(wanted);
    // A DXT format falls back to plain 32-bit pixels, never to another DXT format.
    if (IsCompressed(wanted)) candidates = {wanted, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
    Format chosen = D3DFMT_UNKNOWN;
    // Stops at the first format taken, so an unknown answer matters only when nothing nearer was
    // supported. The size and level count have been written by then, even if no format is found.
    for (Format f : candidates) {
      const int taken = supports(f);
      if (taken < 0) {
        *unknown = true;
        return D3DERR_NOTAVAILABLE;
      }
      if (taken) {
        chosen = f;
        break;
      }
    }
    if (chosen == D3DFMT_UNKNOWN) return D3DERR_NOTAVAILABLE;
    *format = chosen;
  }
  return D3D_OK;
}

// The device's side of the same reduction that PlanFromCaps does with a snapshot, so that both
// feed Requirements equal limits.
Limits LimitsOf(const Caps& caps) { return {caps.TextureCaps, caps.MaxTextureWidth, caps.MaxTextureHeight}; }

// Asks the device itself. The pool has no influence on the result.
Result CheckRequirements(Device* device, ResourceType type, uint32_t* width, uint32_t* height, uint32_t* mipLevels,
                         uint32_t usage, Format* format, Pool) {
  if (!device) return D3DERR_INVALIDCALL;
  Caps caps;
  device->GetDeviceCaps(&caps);
  Ref<Direct3D> d3d;
  DisplayMode mode{};
  // The Direct3D object and display mode serve only the format question, so they are fetched only
  // when a format is to be checked.
  if (format) {
    device->GetDirect3D(d3d.Out());
    device->GetDisplayMode(&mode);
  }
  // Answers only yes or no, so the unknown case cannot arise here. Without a Direct3D object every
  // format is refused and the call gives D3DERR_NOTAVAILABLE.
  const auto supports = [&](Format f) {
    return d3d && Succeeded(d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, mode.Format_, usage, type, f));
  };
  bool unknown = false;
  return Requirements(LimitsOf(caps), type, width, height, mipLevels, usage, format, supports, &unknown);
}

// A texture's size, level count and format.
struct Plan {
  uint32_t width = 0, height = 0, levels = 0;
  Format format = D3DFMT_UNKNOWN;
  // Ready levels may be copied only into a texture with this same plan, which TextureMaker::Create
  // tests with this comparison.
  bool operator==(const Plan&) const = default;
};

// What the options ask for an image of this size and format, before the device's
// requirements: sizes taken from the file are rounded up to powers of two, as D3DX 8 does
// (the picture is then scaled with the image filter to fill the texture).
Plan Requested(uint32_t imageWidth, uint32_t imageHeight, Format imageFormat, const TextureOptions& o) {
  Plan p;
  // An image of 300x200 with default options asks for 512x256. An explicit size passes unrounded
  // and is changed only if the device's limits demand it.
  p.width = (o.width == 0 || o.width == D3DX_DEFAULT) ? NextPow2(imageWidth) : o.width;
  p.height = (o.height == 0 || o.height == D3DX_DEFAULT) ? NextPow2(imageHeight) : o.height;
  p.format = (o.format == D3DFMT_UNKNOWN || o.format == D3DX_DEFAULT) ? imageFormat : o.format;
  // May still be 0 or D3DX_DEFAULT here; Requirements turns that into a full chain.
  p.levels = o.mipLevels;
  return p;
}

// The plan under a caps snapshot; false when the snapshot cannot tell (the device's own
// answer then decides) or the device would refuse the texture.
bool PlanFromCaps(const TextureCaps& caps, Plan& p, const TextureOptions& o) {
  const auto supports = [&](Format f) {
    // Looks f up in the snapshot. A format that was never asked about gives -1, which keeps it
    // apart from one the device refused.
    for (const auto& [format, taken] : caps.formats)
      if (format == f) return taken ? 1 : 0;
    return -1;
  };
  // The snapshot's format answers were given for one usage and say nothing about another.
  if (o.usage != caps.usage) return false;
  bool unknown = false;
  const Limits limits{caps.textureCaps, caps.maxWidth, caps.maxHeight};
  // Adjusts p in place, and may have changed its size and levels even when the result is false, so
  // p is to be used only after true.
  return Succeeded(Requirements(limits, D3DRTYPE_TEXTURE, &p.width, &p.height, &p.levels, o.usage, &p.format,
                                supports, &unknown));
}

using Levels = std::vector<std::vector<uint8_t>>;

// The texture's levels in its format, rows packed: the image converted, colour-keyed and
// scaled into level 0, and each level below filtered from the one above.
Levels BuildLevels(const Image& image, const Plan& plan, const TextureOptions& o) {
  // Decoded pictures are held as A8R8G8B8; DDS levels stay in the file's format.
  const Format stored = image.fileFormat == D3DXIFF_DDS ? image.format : D3DFMT_A8R8G8B8;
  const Format f = plan.format;
  // Levels are copied as they stand only when nothing about them changes. Otherwise just the
  // file's top level is used and the whole chain is made from it.
  const bool direct = o.colorKey == 0 && stored == f && plan.width == image.width && plan.height == image.height;
  Levels out(plan.levels);
  std::vector<uint32_t> pixels;  // the current level as A8R8G8B8, when it was built that way
  for (uint32_t level = 0; level < plan.levels; ++level) {
    const uint32_t lw = std::max(1u, plan.width >> level), lh = std::max(1u, plan.height >> level);
    if (direct && level < image.levels.size()) {
      // The file holds this level already in the texture's format.
      out[level] = image.levels[level];
      // Left empty to show that the last level was copied. If the file has 3 levels and the plan
      // 9, level 3 finds this empty and decodes level 2 to start from.
      pixels.clear();
      continue;
    }
    if (level == 0) {
      pixels = ToArgb(stored, image.levels[0], image.width, image.height);
      // Done before scaling, while the source colours are still exact; filtering would blend the
      // key colour with its neighbours. The whole value must match, alpha included, and a key of 0
      // turns this off.
      if (o.colorKey)
        for (auto& p : pixels)
          if (p == o.colorKey) p = 0;
      pixels = Resize(pixels, image.width, image.height, lw, lh, o.filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : o.filter);
    } else {
      const uint32_t pw = std::max(1u, plan.width >> (level - 1)), ph = std::max(1u, plan.height >> (level - 1));
      // Once filled, pixels carries on from level to level, so a compressed format is not decoded
      // and compressed again at each step.
      if (pixels.empty()) pixels = ToArgb(f, out[level - 1], pw, ph);
      const uint32_t kind = o.mipFilter & 0xFF;
      // A mip filter of none still fills the level, by point sampling, since Resize with
      // D3DX_FILTER_NONE would crop instead of shrink.
      pixels = kind == D3DX_FILTER_POINT || kind == D3DX_FILTER_NONE ? Resize(pixels, pw, ph, lw, lh, D3DX_FILTER_POINT)
                                                                     : BoxDown(pixels, pw, ph, lw, lh);
    }
    out[level] = FromArgb(f, pixels, lw, lh);
  }
  return out;
}

// Copies ready levels into the texture's levels.
Result CopyLevels(Texture* texture, const Plan& plan, const Levels& levels) {
  for (uint32_t level = 0; level < plan.levels; ++level) {
    const uint32_t lw = std::max(1u, plan.width >> level), lh = std::max(1u, plan.height >> level);
    LockedRect locked;
    const Result r = texture->LockRect(level, &locked, nullptr, 0);
    if (Failed(r)) return r;
    const std::vector<uint8_t>& bytes = levels[level];
    const uint32_t pitch = RowPitch(plan.format, lw), rows = RowCount(plan.format, lh);
    auto* to = static_cast<uint8_t*>(locked.pBits);
    // The driver may pad its rows. One copy is enough when it does not; otherwise each packed row
    // goes to its own place.
    if (uint32_t(locked.Pitch) == pitch) {
      std::memcpy(to, bytes.data(), size_t(rows) * pitch);
    } else {
      for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(to + size_t(row) * locked.Pitch, &bytes[size_t(row) * pitch], pitch);
    }
    texture->UnlockRect(level);
  }
  return D3D_OK;
}

}  // namespace

Result GetImageInfoFromFileInMemory(const void* data, uint32_t size, ImageInfo* info) {
  if (!data || !info) return D3DERR_INVALIDCALL;
  Image image;
  // Only the header is decoded, so an image can pass here and still fail when its pixels are read.
  if (!DecodeImage(static_cast<const uint8_t*>(data), size, image, true)) return D3DXERR_INVALIDDATA;
  info->Width = image.width;
  info->Height = image.height;
  info->Depth = 1;
  // Files other than DDS leave no levels in a header-only read, hence the minimum of 1.
  info->MipLevels = uint32_t(std::max<size_t>(1, image.levels.size()));
  info->Format = image.format;
  info->ResourceType = D3DRTYPE_TEXTURE;
  info->ImageFileFormat_ = image.fileFormat;
  return D3D_OK;
}

Result CheckTextureRequirements(Device* device, uint32_t* width, uint32_t* height, uint32_t* mipLevels,
                                uint32_t usage, Format* format, Pool pool) {
  return CheckRequirements(device, D3DRTYPE_TEXTURE, width, height, mipLevels, usage, format, pool);
}

Result CheckCubeTextureRequirements(Device* device, uint32_t* size, uint32_t* mipLevels, uint32_t usage,
                                    Format* format, Pool pool) {
  // The null height makes the size count for both sides.
  return CheckRequirements(device, D3DRTYPE_CUBETEXTURE, size, nullptr, mipLevels, usage, format, pool);
}

Result CreateTextureFromFileInMemory(Device* device, const void* data, uint32_t size, Texture** texture) {
  if (!device || !data || !texture || size == 0) return D3DERR_INVALIDCALL;
  // No separate check of the decode is needed: its result travels inside the DecodedImage and
  // TextureMaker::Create reports it.
  return CreateTextureFromDecodedImage(device, DecodedImage::Decode(data, size), texture);
}

Result CreateTextureFromDecodedImage(Device* device, const DecodedImage& image, Texture** texture) {
  // The defaults ask for a size rounded up to powers of two, a full mip chain, the image's own
  // format and no colour key.
  return CreateTextureFromDecodedImageEx(device, image, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                         D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

// An object that never decoded anything reports D3DERR_INVALIDCALL, which tells it apart from one
// whose data was bad.
DecodedImage::DecodedImage() : result_(D3DERR_INVALIDCALL) {}
// Defaulted here, where ImageData is a complete type.
DecodedImage::~DecodedImage() = default;
DecodedImage::DecodedImage(DecodedImage&&) noexcept = default;
DecodedImage& DecodedImage::operator=(DecodedImage&&) noexcept = default;

// Ends in one of three states: an image with D3D_OK, no image with an error code, or a stored
// exception. Null or empty input keeps the default D3DERR_INVALIDCALL.
DecodedImage DecodedImage::Decode(const void* data, uint32_t size) {
  DecodedImage decoded;
  if (!data || size == 0) return decoded;
  try {
    auto image = std::make_unique<ImageData>();
    if (DecodeImage(static_cast<const uint8_t*>(data), size, *image, false)) {
      decoded.image_ = std::move(image);
      decoded.result_ = D3D_OK;
    } else {
      decoded.result_ = D3DXERR_INVALIDDATA;
    }
  } catch (...) {
    // Nothing is thrown from here. The exception is kept and thrown again by TextureMaker::Create,
    // so it surfaces where the texture is made.
    decoded.error_ = std::current_exception();
    decoded.result_ = D3DXERR_INVALIDDATA;
  }
  return decoded;
}

Result CreateTextureFromFileInMemoryEx(Device* device, const void* data, uint32_t size, uint32_t width,
                                       uint32_t height, uint32_t mipLevels, uint32_t usage, Format format, Pool pool,
                                       uint32_t filter, uint32_t mipFilter, Color colorKey, ImageInfo* sourceInfo,
                                       void* palette, Texture** texture) {
  if (!device || !data || !texture || size == 0) return D3DERR_INVALIDCALL;
  return CreateTextureFromDecodedImageEx(device, DecodedImage::Decode(data, size), width, height, mipLevels, usage,
                                         format, pool, filter, mipFilter, colorKey, sourceInfo, palette, texture);
}

namespace {

// The colour formats a caps snapshot reads.
constexpr Format kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_L8,
    D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,   D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8,
    D3DFMT_V16U16,   D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};

TextureCaps ReadTextureCaps(Direct3D* d3d, const Caps& caps, uint32_t adapter, DevType type, Format adapterFormat,
                            uint32_t usage) {
  // Takes all that Requirements needs from a device, so plans can later be made without one. A
  // null d3d records each listed format as refused, not as unknown.
  TextureCaps out;
  out.textureCaps = caps.TextureCaps;
  out.maxWidth = caps.MaxTextureWidth;
  out.maxHeight = caps.MaxTextureHeight;
  out.usage = usage;
  for (Format f : kTextureFormats)
    out.formats.emplace_back(
        f, d3d && Succeeded(d3d->CheckDeviceFormat(adapter, type, adapterFormat, usage, D3DRTYPE_TEXTURE, f)));
  return out;
}

}  // namespace

// Asks with the device's own adapter, type and display mode, as CheckRequirements does, so that
// plans from the snapshot can equal the device's.
TextureCaps TextureCaps::Read(Device* device, uint32_t usage) {
  Caps caps;
  device->GetDeviceCaps(&caps);
  Ref<Direct3D> d3d;
  device->GetDirect3D(d3d.Out());
  DisplayMode mode{};
  device->GetDisplayMode(&mode);
  return ReadTextureCaps(d3d.Get(), caps, caps.AdapterOrdinal, caps.DeviceType, mode.Format_, usage);
}

// Needs no device. If a query fails the snapshot is empty: every format is then unknown,
// PlanFromCaps gives false and nothing is made ahead.
TextureCaps TextureCaps::Read(Direct3D* d3d, uint32_t adapter, DevType type, uint32_t usage) {
  Caps caps;
  DisplayMode mode{};
  if (Failed(d3d->GetDeviceCaps(adapter, type, &caps)) || Failed(d3d->GetAdapterDisplayMode(adapter, &mode)))
    return {};
  return ReadTextureCaps(d3d, caps, adapter, type, mode.Format_, usage);
}

// The levels made ahead and the plan they were made for.
struct PreparedTexture::Ready {
  // The plan as PlanFromCaps adjusted it, not as the options asked for it.
  Plan plan;
  Levels levels;
};

PreparedTexture::PreparedTexture() = default;
PreparedTexture::~PreparedTexture() = default;
PreparedTexture::PreparedTexture(PreparedTexture&&) noexcept = default;
PreparedTexture& PreparedTexture::operator=(PreparedTexture&&) noexcept = default;

// Makes no call to a device. The image and options are kept in every case; ready_ is filled only
// when there is a decoded image and a snapshot that can settle the plan. Without it the texture
// can still be made, just with the work done at creation.
PreparedTexture PreparedTexture::Prepare(std::shared_ptr<const DecodedImage> image, const TextureOptions& options,
                                         const TextureCaps* caps) {
  PreparedTexture prepared;
  prepared.image_ = std::move(image);
  prepared.options_ = options;
  // Null both when no image was given and when its decoding failed.
  const ImageData* data = prepared.image_ ? prepared.image_->image_.get() : nullptr;
  if (!data || !caps) return prepared;
  Plan plan = Requested(data->width, data->height, data->format, options);
  if (!PlanFromCaps(*caps, plan, options)) return prepared;
  try {
    auto ready = std::make_unique<Ready>();
    ready->plan = plan;
    ready->levels = BuildLevels(*data, plan, options);
    prepared.ready_ = std::move(ready);
  } catch (const std::bad_alloc&) {
    // The device's thread makes the levels itself then, and meets the failure there.
  }
  return prepared;
}

// Counts only the levels made ahead, not the decoded image also held; 0 when there are none.
size_t PreparedTexture::Bytes() const {
  size_t bytes = 0;
  if (ready_)
    for (const auto& level : ready_->levels) bytes += level.size();
  return bytes;
}

// Follows the same steps as Prepare from header data alone, so it gives what Bytes would return
// for the same options and snapshot. 0 means the plan could not be settled.
size_t PreparedTexture::EstimateBytes(const ImageInfo& info, const TextureOptions& options, const TextureCaps& caps) {
  Plan plan = Requested(info.Width, info.Height, info.Format, options);
  if (!PlanFromCaps(caps, plan, options)) return 0;
  size_t bytes = 0;
  for (uint32_t level = 0; level < plan.levels; ++level)
    bytes += SurfaceBytes(plan.format, std::max(1u, plan.width >> level), std::max(1u, plan.height >> level));
  return bytes;
}

// Makes textures from decoded images, made ahead or not.
struct TextureMaker {
  // The plan is taken from the device; the levels are made here unless ready ones were
  // made for the same plan.
  static Result Create(Device* device, const DecodedImage& decoded, const TextureOptions& o, ImageInfo* sourceInfo,
                       const PreparedTexture::Ready* ready, Texture** texture) {
    // Tested before *texture is cleared, since texture itself may be null.
    if (!device || !texture || decoded.result_ == D3DERR_INVALIDCALL) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // Comes before the image test, as a decode that threw also has no image and would otherwise be
    // reported as plain bad data.
    if (decoded.error_) std::rethrow_exception(decoded.error_);
    if (!decoded.image_) return D3DXERR_INVALIDDATA;
    const Image& image = *decoded.image_;
    // Describes the file, not the texture, and is filled before the device is asked, so the caller
    // has it even if creation fails.
    if (sourceInfo) {
      sourceInfo->Width = image.width;
      sourceInfo->Height = image.height;
      sourceInfo->Depth = 1;
      sourceInfo->MipLevels = uint32_t(image.levels.size());
      sourceInfo->Format = image.format;
      sourceInfo->ResourceType = D3DRTYPE_TEXTURE;
      sourceInfo->ImageFileFormat_ = image.fileFormat;
    }
    Plan plan = Requested(image.width, image.height, image.format, o);
    Result r = CheckTextureRequirements(device, &plan.width, &plan.height, &plan.levels, o.usage, &plan.format, o.pool);
    if (Failed(r)) return r;
    Ref<Texture> created;
    r = device->CreateTexture(plan.width, plan.height, plan.levels, o.usage, plan.format, o.pool, created.Out());
    if (Failed(r)) return r;
    // The texture's real level count replaces the planned one, so the copy never locks a level
    // that is not there. It must come before the comparison below, which includes the count.
    plan.levels = created->GetLevelCount();
    // A snapshot may no longer fit the device. Ready levels for any other size, count or format
    // are passed over and the levels are built from the image.
    r = ready && ready->plan == plan ? CopyLevels(created.Get(), plan, ready->levels)
                                     : CopyLevels(created.Get(), plan, BuildLevels(image, plan, o));
    // *texture is still null at this point, so a failed copy never hands out a half-filled
    // texture.
    if (Failed(r)) return r;
    *texture = created.Detach();
    return D3D_OK;
  }
};

Result CreateTextureFromDecodedImageEx(Device* device, const DecodedImage& decoded, uint32_t width,
                                       uint32_t height, uint32_t mipLevels, uint32_t usage, Format format, Pool pool,
                                       uint32_t filter, uint32_t mipFilter, Color colorKey, ImageInfo* sourceInfo,
                                       void*, Texture** texture) {
  const TextureOptions options{width, height, mipLevels, usage, format, pool, filter, mipFilter, colorKey};
  // Passing no ready levels makes Create build them. The palette argument is ignored.
  return TextureMaker::Create(device, decoded, options, sourceInfo, nullptr, texture);
}

Result CreateTextureFromPreparedTexture(Device* device, const PreparedTexture& prepared, ImageInfo* sourceInfo,
                                        Texture** texture) {
  // Stands in for a missing image; its D3DERR_INVALIDCALL result makes Create fail with that code.
  static const DecodedImage kNone;
  return TextureMaker::Create(device, prepared.image_ ? *prepared.image_ : kNone, prepared.options_, sourceInfo,
                              prepared.ready_.get(), texture);
}

// Rebuilds each level below sourceLevel from the one above it. If sourceLevel is the last level
// there is nothing to do and the call succeeds.
Result FilterTexture(BaseTexture* texture, const void*, uint32_t sourceLevel, uint32_t filter) {
  if (!texture) return D3DERR_INVALIDCALL;
  if (sourceLevel == D3DX_DEFAULT) sourceLevel = 0;
  const uint32_t levels = texture->GetLevelCount();
  if (sourceLevel >= levels) return D3DERR_INVALIDCALL;
  // Point sampling is used only when asked for; every other filter value averages 2x2 blocks.
  const bool point = (filter & 0xFF) == D3DX_FILTER_POINT;
  // The body is shared between plain textures and cube faces, which differ only in how a level is
  // described, locked and unlocked.
  auto filterChain = [&](auto getDesc, auto lock, auto unlock) -> Result {
    SurfaceDesc desc;
    getDesc(sourceLevel, &desc);
    const Format f = desc.Format_;
    LockedRect locked;
    Result r = lock(sourceLevel, &locked, D3DLOCK_READONLY);
    if (Failed(r)) return r;
    // The locked rows may be padded, while ToArgb expects them packed, so they are copied out
    // first. That also lets the source be unlocked before a lower level is locked.
    std::vector<uint8_t> bytes(SurfaceBytes(f, desc.Width, desc.Height));
    const uint32_t pitch = RowPitch(f, desc.Width), rows = RowCount(f, desc.Height);
    for (uint32_t row = 0; row < rows; ++row)
      std::memcpy(&bytes[size_t(row) * pitch], static_cast<uint8_t*>(locked.pBits) + size_t(row) * locked.Pitch, pitch);
    unlock(sourceLevel);
    std::vector<uint32_t> pixels = ToArgb(f, bytes, desc.Width, desc.Height);
    uint32_t pw = desc.Width, ph = desc.Height;
    for (uint32_t level = sourceLevel + 1; level < levels; ++level) {
      SurfaceDesc d;
      getDesc(level, &d);
      // Works from the A8R8G8B8 pixels of the previous step instead of reading back the level just
      // written, so the losses of a compressed or 16-bit format do not add up down the chain.
      pixels = point ? Resize(pixels, pw, ph, d.Width, d.Height, D3DX_FILTER_POINT)
                     : BoxDown(pixels, pw, ph, d.Width, d.Height);
      pw = d.Width, ph = d.Height;
      const std::vector<uint8_t> out = FromArgb(f, pixels, pw, ph);
      r = lock(level, &locked, 0);
      if (Failed(r)) return r;
      const uint32_t p = RowPitch(f, pw), n = RowCount(f, ph);
      for (uint32_t row = 0; row < n; ++row)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(row) * locked.Pitch, &out[size_t(row) * p], p);
      unlock(level);
    }
    return D3D_OK;
  };
  if (texture->GetType() == D3DRTYPE_TEXTURE) {
    auto* t = static_cast<Texture*>(texture);
    return filterChain([t](uint32_t l, SurfaceDesc* d) { return t->GetLevelDesc(l, d); },
                       [t](uint32_t l, LockedRect* lr, uint32_t fl) { return t->LockRect(l, lr, nullptr, fl); },
                       [t](uint32_t l) { return t->UnlockRect(l); });
  }
  if (texture->GetType() == D3DRTYPE_CUBETEXTURE) {
    auto* t = static_cast<CubeTexture*>(texture);
    // Each face is filtered by itself, without blending across the edges. An error stops at that
    // face and leaves the earlier ones done.
    for (uint32_t face = 0; face < 6; ++face) {
      const Result r = filterChain(
          [t](uint32_t l, SurfaceDesc* d) { return t->GetLevelDesc(l, d); },
          [t, face](uint32_t l, LockedRect* lr, uint32_t fl) { return t->LockRect(face, l, lr, nullptr, fl); },
          [t, face](uint32_t l) { return t->UnlockRect(face, l); });
      if (Failed(r)) return r;
    }
    return D3D_OK;
  }
  // Other resource types, such as volume textures, are refused.
  return D3DERR_INVALIDCALL;
}

}  // namespace d3dx
