#pragma once
// PNG files decoded through libpng, into the pixels stb_image gives for them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace d3dx {

// Decodes a PNG file of `width` x `height` pixels (as its header says) into B, G, R, A bytes,
// rows top first: palettes and grey expanded, tRNS as alpha, 16-bit samples by their high
// byte, gAMA, sRGB and sBIT ignored, the zlib checksum not checked: stb_image's result. Any
// file libpng finds the least fault with (a chunk's CRC, a warning, a benign error, a missing
// IEND) gives false, and the caller decodes it with stb_image, which then decides; so does a
// file whose header disagrees with `width` x `height`.
bool DecodePngBgra(const uint8_t* data, size_t size, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

}  // namespace d3dx
