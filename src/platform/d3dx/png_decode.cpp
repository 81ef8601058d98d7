#include "platform/d3dx/png_decode.h"

#include <png.h>

#include <cstring>

namespace d3dx {

namespace {

struct Input {
  const uint8_t* data;
  size_t size, offset;
};

void Read(png_structp png, png_bytep out, size_t n) {
  Input* in = static_cast<Input*>(png_get_io_ptr(png));
  if (n > in->size - in->offset) png_error(png, "truncated");
  std::memcpy(out, in->data + in->offset, n);
  in->offset += n;
}

// One row of R, G, B (A) pixels as B, G, R, A.
void SwapToBgra(const uint8_t* from, int channels, uint32_t width, uint8_t* to) {
  if (channels == 4)
    for (uint32_t x = 0; x < width; ++x, from += 4, to += 4) to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
  else
    for (uint32_t x = 0; x < width; ++x, from += 3, to += 4) to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = 0xFF;
}

[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Every C++ object this touches is made (and sized) by the caller, so the jump back on an
// error leaves nothing undestroyed and nothing here allocates.
bool Decode(png_structp png, png_infop info, Input& in, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
            std::vector<png_bytep>& rows, std::vector<uint8_t>& row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &in, Read);
  // stb_image reads every chunk's data as it stands and never checks the zlib checksum: a
  // chunk with a bad CRC goes to stb_image, the checksum is skipped here too.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_benign_errors(png, 0);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if (w != width || h != height) return false;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (interlace != PNG_INTERLACE_NONE) {
    // The passes fill each row in turn: libpng makes the final B, G, R, A rows itself.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) return false;
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
  } else {
    // Each R, G, B (A) row is made B, G, R, A in one pass, cheaper than libpng's two.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_rowbytes(png, info) != size_t(width) * channels) return false;
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, row.data(), nullptr);
      SwapToBgra(row.data(), channels, width, out.data() + size_t(y) * width * 4);
    }
  }
  // stb_image reads up to IEND and fails without it.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePngBgra(const uint8_t* data, size_t size, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  out.resize(size_t(width) * height * 4);
  std::vector<png_bytep> rows(height);
  std::vector<uint8_t> row(size_t(width) * 4);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Fail);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  Input in{data, size, 0};
  const bool ok = info && Decode(png, info, in, width, height, out, rows, row);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

}  // namespace d3dx
