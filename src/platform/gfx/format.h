#pragma once
// Facts about surface formats: sizes, layouts, and conversion of one pixel to and from
// 32-bit A8R8G8B8, shared by the back end and the image loaders.
#include <cstdint>

#include "platform/gfx/values.h"

namespace gfx {

struct FormatInfo {
  uint32_t bitsPerPixel = 0;  // per texel; 0 for block-compressed formats
  uint32_t blockBytes = 0;    // per 4x4 block of a compressed format, else 0
  bool hasAlpha = false;
  bool depth = false;
  bool stencil = false;
  bool isColor = false;       // convertible to and from A8R8G8B8 per pixel
};

// False for formats the system does not know.
bool DescribeFormat(Format format, FormatInfo* info);
bool IsCompressed(Format format);
// Bytes from one row (of texels, or of 4x4 blocks) to the next.
uint32_t RowPitch(Format format, uint32_t width);
// Rows of the memory layout: the height, or the number of block rows.
uint32_t RowCount(Format format, uint32_t height);
uint32_t SurfaceBytes(Format format, uint32_t width, uint32_t height);

// One pixel of a colour format to A8R8G8B8 and back. Formats without alpha read as opaque.
uint32_t ReadPixel(Format format, const uint8_t* source);
void WritePixel(Format format, uint32_t argb, uint8_t* dest);

// Decodes one 4x4 block of DXT1..DXT5 into A8R8G8B8 texels, row by row.
void DecodeBlock(Format format, const uint8_t* block, uint32_t out[16]);

}  // namespace gfx
