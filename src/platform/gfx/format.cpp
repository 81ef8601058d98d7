/*
 * Keeps one table of pixel format facts and builds the size and conversion helpers on it.
 * DescribeFormat holds the table; IsCompressed and RowPitch query it, RowCount goes through
 * IsCompressed, and SurfaceBytes multiplies pitch by rows. ReadPixel and WritePixel convert single
 * texels through 32-bit ARGB, while DecodeBlock expands a compressed 4x4 block into the same
 * layout. The functions share no state, so they can be called in any order.
 */
#include "platform/gfx/format.h"

#include <algorithm>
#include <cstring>

namespace gfx {

bool DescribeFormat(Format format, FormatInfo* info) {
  FormatInfo f;
  // Initializers follow FormatInfo's field order: bits, block bytes, alpha, depth, stencil,
  // colour. The last flag must agree with the cases in ReadPixel and WritePixel, which is why V8U8
  // has it and V16U16 does not.
  switch (format) {
    case D3DFMT_A8R8G8B8: f = {32, 0, true, false, false, true}; break;
    case D3DFMT_X8R8G8B8: f = {32, 0, false, false, false, true}; break;
    case D3DFMT_R8G8B8: f = {24, 0, false, false, false, true}; break;
    case D3DFMT_R5G6B5: f = {16, 0, false, false, false, true}; break;
    case D3DFMT_X1R5G5B5: f = {16, 0, false, false, false, true}; break;
    case D3DFMT_A1R5G5B5: f = {16, 0, true, false, false, true}; break;
    case D3DFMT_A4R4G4B4: f = {16, 0, true, false, false, true}; break;
    case D3DFMT_X4R4G4B4: f = {16, 0, false, false, false, true}; break;
    case D3DFMT_A8: f = {8, 0, true, false, false, true}; break;
    case D3DFMT_L8: f = {8, 0, false, false, false, true}; break;
    case D3DFMT_A8L8: f = {16, 0, true, false, false, true}; break;
    case D3DFMT_V8U8: f = {16, 0, false, false, false, true}; break;
    case D3DFMT_Q8W8V8U8: f = {32, 0, true, false, false, false}; break;
    case D3DFMT_V16U16: f = {32, 0, false, false, false, false}; break;
    case D3DFMT_DXT1: f = {0, 8, true, false, false, false}; break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: f = {0, 16, true, false, false, false}; break;
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: f = {16, 0, false, true, false, false}; break;
    case D3DFMT_D15S1: f = {16, 0, false, true, true, false}; break;
    case D3DFMT_D24X8:
    case D3DFMT_D32: f = {32, 0, false, true, false, false}; break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4: f = {32, 0, false, true, true, false}; break;
    // An unknown format leaves *info untouched, so callers must check the result before using it.
    default: return false;
  }
  if (info) *info = f;
  return true;
}

bool IsCompressed(Format format) {
  FormatInfo f;
  return DescribeFormat(format, &f) && f.blockBytes != 0;
}

uint32_t RowPitch(Format format, uint32_t width) {
  FormatInfo f;
  if (!DescribeFormat(format, &f)) return 0;
  // Partial blocks take full storage: a DXT1 row 10 texels wide needs (10 + 3) / 4 = 3 blocks, or
  // 24 bytes. The minimum of one block also applies to width 0.
  if (f.blockBytes) return std::max(1u, (width + 3) / 4) * f.blockBytes;
  // Rows are tightly packed without alignment padding; 5 texels of R8G8B8 take 15 bytes.
  return width * (f.bitsPerPixel / 8);
}

uint32_t RowCount(Format format, uint32_t height) {
  return IsCompressed(format) ? std::max(1u, (height + 3) / 4) : height;
}

uint32_t SurfaceBytes(Format format, uint32_t width, uint32_t height) {
  // An unknown format gives 0 because its pitch is 0, although RowCount still returns the height.
  // A 10x6 DXT5 surface is 48 * 2 = 96 bytes.
  return RowPitch(format, width) * RowCount(format, height);
}

namespace {

// The value must already fit in the given bits. One copy of the high bits fills the byte only for
// widths of 4 or more: 5-bit 16 becomes 128 | 4 = 132.
uint32_t Expand(uint32_t value, int bits) {
  // Replicates the high bits, so full scale maps to 255.
  const uint32_t v = value << (8 - bits);
  return v | (v >> bits);
}

// Building the value from bytes keeps it little-endian on any host and allows unaligned pointers.
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t Luminance(uint32_t argb) {
  const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  // The weights add up to 10000, so white stays 255, and 5000 rounds to nearest: pure green gives
  // 182.
  return (r * 2126 + g * 7152 + b * 722 + 5000) / 10000;
}

}  // namespace

uint32_t ReadPixel(Format format, const uint8_t* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return uint32_t(p[0]) | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    case D3DFMT_X8R8G8B8: return 0xFF000000u | p[0] | (p[1] << 8) | (p[2] << 16);
    case D3DFMT_R8G8B8: return 0xFF000000u | p[0] | (p[1] << 8) | (p[2] << 16);
    case D3DFMT_R5G6B5: {
      const uint32_t v = Load16(p);
      return 0xFF000000u | (Expand(v >> 11, 5) << 16) | (Expand((v >> 5) & 63, 6) << 8) | Expand(v & 31, 5);
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const uint32_t v = Load16(p);
      // The format test and the alpha bit together form the condition, so X1R5G5B5 is opaque
      // whatever its top bit holds.
      const uint32_t a = format == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 0xFFu : 0u;
      return (a << 24) | (Expand((v >> 10) & 31, 5) << 16) | (Expand((v >> 5) & 31, 5) << 8) | Expand(v & 31, 5);
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const uint32_t v = Load16(p);
      const uint32_t a = format == D3DFMT_X4R4G4B4 ? 0xFFu : Expand(v >> 12, 4);
      return (a << 24) | (Expand((v >> 8) & 15, 4) << 16) | (Expand((v >> 4) & 15, 4) << 8) | Expand(v & 15, 4);
    }
    case D3DFMT_A8: return uint32_t(p[0]) << 24;
    case D3DFMT_L8: return 0xFF000000u | (p[0] * 0x010101u);
    case D3DFMT_A8L8: return (uint32_t(p[1]) << 24) | (p[0] * 0x010101u);
    case D3DFMT_V8U8: {
      // Signed offsets shown biased: -1..1 as 0..255 in red (u) and green (v).
      const uint32_t u = uint8_t(int8_t(p[0]) + 128), v = uint8_t(int8_t(p[1]) + 128);
      return 0xFF000000u | (u << 16) | (v << 8) | 0xFF;
    }
    default: return 0;
  }
}

void WritePixel(Format format, uint32_t argb, uint8_t* p) {
  const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  switch (format) {
    case D3DFMT_A8R8G8B8:
      p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = uint8_t(a);
      break;
    case D3DFMT_X8R8G8B8:
      p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 0xFF;
      break;
    case D3DFMT_R8G8B8:
      p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
      break;
    // Adding 127 before dividing rounds to the nearest step: red 128 becomes 4095 / 255 = 16,
    // where Expand gives back 132.
    case D3DFMT_R5G6B5: Store16(p, ((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255)); break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      // One bit of alpha is a threshold: 127 stores 0 and 128 stores 1.
      const uint32_t abit = format == D3DFMT_X1R5G5B5 ? 1 : (a >= 128 ? 1 : 0);
      Store16(p, abit << 15 | ((r * 31 + 127) / 255) << 10 | ((g * 31 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
      break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      const uint32_t a4 = format == D3DFMT_X4R4G4B4 ? 15 : (a * 15 + 127) / 255;
      Store16(p, a4 << 12 | ((r * 15 + 127) / 255) << 8 | ((g * 15 + 127) / 255) << 4 | ((b * 15 + 127) / 255));
      break;
    }
    case D3DFMT_A8: p[0] = uint8_t(a); break;
    case D3DFMT_L8: p[0] = uint8_t(Luminance(argb)); break;
    case D3DFMT_A8L8:
      p[0] = uint8_t(Luminance(argb));
      p[1] = uint8_t(a);
      break;
    case D3DFMT_V8U8:
      // Red and green 0..255 map onto the signed range -128..127.
      p[0] = uint8_t(int(r) - 128);
      p[1] = uint8_t(int(g) - 128);
      break;
    default: break;
  }
}

namespace {

void DecodeColorBlock(const uint8_t* block, uint32_t out[16], bool allowTransparent) {
  const uint32_t c0 = Load16(block), c1 = Load16(block + 2);
  uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  auto split = [](uint32_t c, uint32_t& rr, uint32_t& gg, uint32_t& bb) {
    rr = Expand(c >> 11, 5);
    gg = Expand((c >> 5) & 63, 6);
    bb = Expand(c & 31, 5);
  };
  split(c0, r[0], g[0], b[0]);
  split(c1, r[1], g[1], b[1]);
  // The order of the raw endpoints selects the mode. Equal endpoints in DXT1 take the three-colour
  // branch, where index 3 is transparent black; other DXT formats use four colours regardless of
  // order.
  if (c0 > c1 || !allowTransparent) {
    r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, b[2] = (2 * b[0] + b[1] + 1) / 3;
    r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, b[3] = (b[0] + 2 * b[1] + 1) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
    r[3] = g[3] = b[3] = 0;
    a[3] = 0;
  }
  // Two bits per texel, with texel 0 in the lowest bits.
  const uint32_t bits = uint32_t(block[4]) | (block[5] << 8) | (block[6] << 16) | (uint32_t(block[7]) << 24);
  for (int i = 0; i < 16; ++i) {
    const uint32_t idx = (bits >> (2 * i)) & 3;
    out[i] = (a[idx] << 24) | (r[idx] << 16) | (g[idx] << 8) | b[idx];
  }
}

}  // namespace

void DecodeBlock(Format format, const uint8_t* block, uint32_t out[16]) {
  if (format == D3DFMT_DXT1) {
    DecodeColorBlock(block, out, true);
    return;
  }
  // In the 16-byte formats alpha comes first and colour follows at byte 8. DXT2 and DXT4 colours
  // are returned as stored, still premultiplied.
  DecodeColorBlock(block + 8, out, false);
  uint32_t alpha[16];
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    // The low nibble belongs to the even texel: byte 0xF3 gives alpha 51, then 255.
    for (int i = 0; i < 16; ++i) alpha[i] = Expand((block[i / 2] >> ((i & 1) * 4)) & 15, 4);
  } else {
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t table[8] = {a0, a1};
    if (a0 > a1) {
      // Six rounded steps between the endpoints: 255 and 0 give 219 first and 36 last.
      for (int i = 1; i < 7; ++i) table[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    } else {
      // With a0 <= a1 only four steps are interpolated, leaving the last two entries for exact 0
      // and 255.
      for (int i = 1; i < 5; ++i) table[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
      table[6] = 0, table[7] = 255;
    }
    uint64_t bits = 0;
    // The 48 index bits need a 64-bit value, since 3-bit indices cross byte boundaries; texel 2
    // uses bits 6 to 8.
    for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) alpha[i] = table[(bits >> (3 * i)) & 7];
  }
  // Replaces the opaque alpha that DecodeColorBlock wrote, so this must run after it.
  for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (alpha[i] << 24);
}

}  // namespace gfx
