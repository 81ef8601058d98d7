/*
 * Recognises a filter by the length and CRC-32 of its code and runs a built-in routine that
 * restores the data. IdentifyFilter yields the kind; RunFilter checks the block size and registers
 * for that kind, then calls the routine. The two branch converters work in place and return block,
 * while the delta, picture and audio filters read block and write size bytes to out. A null result
 * means an unknown kind or refused parameters.
 */
#include "datastore/rar_filters.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

namespace datastore::rar {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// x86 CALL (0xE8) and optionally JMP (0xE9) targets, stored by the packer as absolute
// addresses, back to relative ones.
void X86(uint8_t* data, uint32_t size, uint32_t fileOffset, bool jumps) {
  // Stored addresses live in a space of 16 MiB; values outside it are left as they are.
  constexpr uint32_t kSpan = 0x1000000;
  if (size < 5) return;
  const uint32_t last = size - 5;  // the last place an opcode with its address fits
  for (uint32_t i = 0; i <= last;) {
    // Most bytes are no opcode: find the next one in a tight scan.
    if (jumps) {
      // Eight bytes at a time: a byte of t is zero where the byte is 0xE8 or 0xE9.
      constexpr uint64_t kOnes = 0x0101010101010101u;
      for (; i + 8 <= last + 1; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        // Dropping the lowest bit makes 0xE8 and 0xE9 equal, and the XOR then turns them into 0.
        const uint64_t t = (word & (0xFE * kOnes)) ^ (0xE8 * kOnes);
        // Sets the top bit of each zero byte. Borrows can cause false marks only above a real one,
        // so the lowest mark is exact: a match in the third byte sets bit 23, and 23 / 8 is 2.
        const uint64_t zeros = (t - kOnes) & ~t & (0x80 * kOnes);
        if (zeros) {
          i += unsigned(__builtin_ctzll(zeros)) / 8;
          break;
        }
      }
      while (i <= last && (data[i] & 0xFE) != 0xE8) ++i;
      if (i > last) break;
    } else {
      const void* op = std::memchr(data + i, 0xE8, last + 1 - i);
      if (!op) break;
      i = uint32_t(static_cast<const uint8_t*>(op) - data);
    }
    // Steps past the opcode, so i and at now refer to the address field.
    ++i;
    const uint32_t at = i + fileOffset;
    const uint32_t address = Le32(data + i);
    if (address & 0x80000000u) {
      // A negative value that at brings back to zero or above is a wrapped one: -0x10 at 0x100
      // becomes 0xFFFFF0.
      if (((address + at) & 0x80000000u) == 0) PutLe32(data + i, address + kSpan);
    } else if ((address - kSpan) & 0x80000000u) {
      // Here the address is below kSpan: 0x2000 stored at 0x1005 becomes 0xFFB.
      PutLe32(data + i, address - at);
    }
    // The four address bytes are not scanned for opcodes.
    i += 4;
  }
}

// Reads four bytes, so the bit offset within the first byte plus count must not exceed 32; count
// must be at least 1.
uint32_t BundleBits(const uint8_t* data, uint32_t bitPos, uint32_t count) {
  const uint32_t v = Le32(data + bitPos / 8) >> (bitPos & 7);
  return v & (0xFFFFFFFFu >> (32 - count));
}

// value must already fit in count bits, or it would spill into the neighbouring fields.
void SetBundleBits(uint8_t* data, uint32_t value, uint32_t bitPos, uint32_t count) {
  uint8_t* p = data + bitPos / 8;
  const unsigned shift = bitPos & 7;
  const uint32_t mask = ~((0xFFFFFFFFu >> (32 - count)) << shift);
  const uint32_t v = (Le32(p) & mask) | (value << shift);
  PutLe32(p, v);
}

// IA-64 branch targets in 16-byte instruction bundles, absolute back to relative.
void Itanium(uint8_t* data, uint32_t size, uint32_t fileOffset) {
  // Which of the bundle's three slots may hold a branch, by template.
  static constexpr uint8_t kSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // Targets count 16-byte bundles, not bytes.
  uint32_t bundle = fileOffset >> 4;
  for (uint32_t pos = 0; pos + 21 < size; pos += 16, ++bundle) {
    uint8_t* b = data + pos;
    const int templ = (b[0] & 0x1F) - 0x10;
    if (templ < 0) continue;
    const uint8_t slots = kSlots[templ];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if (!(slots & (1u << slot))) continue;
      // Slots are 41 bits wide and follow the 5-bit template, so slot 1 starts at bit 46.
      const uint32_t start = slot * 41 + 5;
      if (BundleBits(b, start + 37, 4) != 5) continue;
      const uint32_t target = BundleBits(b, start + 13, 20);
      // The difference wraps within 20 bits: target 0x10 in bundle 0x11 gives 0xFFFFF.
      SetBundleBits(b, (target - bundle) & 0xFFFFF, start + 13, 20);
    }
  }
}

// Bytes stored as differences per channel, channels one after the other.
void Delta(const uint8_t* src, uint32_t size, uint32_t channels, uint8_t* out) {
  // src runs on through all channels while i jumps: with 2 channels and 5 bytes, the first three
  // go to 0, 2 and 4, the rest to 1 and 3. channels must not be 0, or i would stand still.
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < size; i += channels) out[i] = prev = uint8_t(prev - *src++);
  }
}

// 24-bit pictures: each channel predicted from its left, upper and upper-left neighbours
// (Paeth), then red and blue stored relative to green.
void Rgb(const uint8_t* src, uint32_t size, uint32_t width, uint32_t redPos, uint8_t* out) {
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      uint32_t predicted = prev;
      // Before this point there is no upper-left neighbour, so the left value alone predicts.
      if (i >= width + 3) {
        const uint32_t up = out[i - width];
        const uint32_t upLeft = out[i - width - 3];
        // With left 10, up 20 and upper-left 15 the guess is 15, so upper-left is chosen.
        const uint32_t guess = prev + up - upLeft;
        const int pa = std::abs(int(guess - prev));
        const int pb = std::abs(int(guess - up));
        const int pc = std::abs(int(guess - upLeft));
        predicted = (pa <= pb && pa <= pc) ? prev : pb <= pc ? up : upLeft;
      }
      out[i] = uint8_t(predicted - *src++);
      prev = out[i];
    }
  }
  // Done after all channels are restored, because the prediction works on values without green
  // added.
  for (uint32_t i = redPos; i + 2 < size; i += 3) {
    const uint8_t green = out[i + 1];
    out[i] = uint8_t(out[i] + green);
    out[i + 2] = uint8_t(out[i + 2] + green);
  }
}

// 8-bit audio: an adaptive linear predictor per channel whose three weights follow the
// smallest accumulated error every 32 samples.
void Audio(const uint8_t* src, uint32_t size, uint32_t channels, uint8_t* out) {
  for (uint32_t c = 0; c < channels; ++c) {
    uint32_t prevByte = 0, prevDelta = 0;
    uint32_t dif[7] = {};
    int d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    for (uint32_t i = c, count = 0; i < size; i += channels, ++count) {
      // The order matters: d3 takes the old d2, and d2 needs the old d1.
      d3 = d2;
      d2 = int(prevDelta) - d1;
      d1 = int(prevDelta);
      // Weights are in eighths: previous byte 100, k1 2 and d1 4 give 808, which shifts down to
      // 101.
      uint32_t predicted = 8 * prevByte + uint32_t(k1 * d1 + k2 * d2 + k3 * d3);
      predicted = (predicted >> 3) & 0xFF;
      const uint32_t cur = *src++;
      predicted = (predicted - cur) & 0xFF;
      out[i] = uint8_t(predicted);
      prevDelta = uint32_t(int(int8_t(uint8_t(predicted - prevByte))));
      prevByte = predicted;
      const int d = int(int8_t(uint8_t(cur))) * 8;
      // Entry 0 is the error with the weights unchanged; each later pair tests one weight moved
      // down or up.
      dif[0] += uint32_t(std::abs(d));
      dif[1] += uint32_t(std::abs(d - d1));
      dif[2] += uint32_t(std::abs(d + d1));
      dif[3] += uint32_t(std::abs(d - d2));
      dif[4] += uint32_t(std::abs(d + d2));
      dif[5] += uint32_t(std::abs(d - d3));
      dif[6] += uint32_t(std::abs(d + d3));
      // Also true for the first sample, where all sums are equal and no weight changes.
      if ((count & 0x1F) == 0) {
        uint32_t least = dif[0], which = 0;
        dif[0] = 0;
        for (uint32_t j = 1; j < 7; ++j) {
          // Strictly less, so on a tie the earlier entry wins and entry 0 leaves the weights
          // alone.
          if (dif[j] < least) {
            least = dif[j];
            which = j;
          }
          dif[j] = 0;
        }
        // One weight moves by one step at a time, within -17 to 16.
        switch (which) {
          case 1: if (k1 >= -16) --k1; break;
          case 2: if (k1 < 16) ++k1; break;
          case 3: if (k2 >= -16) --k2; break;
          case 4: if (k2 < 16) ++k2; break;
          case 5: if (k3 >= -16) --k3; break;
          case 6: if (k3 < 16) ++k3; break;
          default: break;
        }
      }
    }
  }
}

}  // namespace

FilterKind IdentifyFilter(const uint8_t* code, size_t size) {
  struct Known {
    size_t size;
    uint32_t crc;
    FilterKind kind;
  };
  static constexpr Known kKnown[] = {
      {53, 0xAD576887u, FilterKind::kE8},      {57, 0x3CD7E57Eu, FilterKind::kE8E9},
      {120, 0x3769893Fu, FilterKind::kItanium}, {29, 0x0E06077Du, FilterKind::kDelta},
      {149, 0x1C2C5DC8u, FilterKind::kRgb},     {216, 0xBC85E701u, FilterKind::kAudio},
  };
  const uint32_t crc = libdeflate_crc32(0, code, size);
  for (const auto& k : kKnown) {
    // Both length and checksum must match; other code is reported as unknown rather than run.
    if (k.size == size && k.crc == crc) return k.kind;
  }
  return FilterKind::kUnknown;
}

uint8_t* RunFilter(FilterKind kind, const uint32_t registers[7], uint32_t fileOffset, uint8_t* block,
                   uint32_t size, uint8_t* out) {
  switch (kind) {
    case FilterKind::kE8:
    case FilterKind::kE8E9:
      if (size < 4 || size > kFilterMemory) return nullptr;
      X86(block, size, fileOffset, kind == FilterKind::kE8E9);
      return block;
    case FilterKind::kItanium:
      if (size < 21 || size > kFilterMemory) return nullptr;
      Itanium(block, size, fileOffset);
      return block;
    case FilterKind::kDelta:
      // A channel count of 0 is refused because the loops advance by it.
      if (size > kFilterMemory / 2 || registers[0] == 0 || registers[0] > 1024) return nullptr;
      Delta(block, size, registers[0], out);
      return out;
    case FilterKind::kRgb: {
      // A register below 3 wraps to a huge width, which the next check refuses.
      const uint32_t width = registers[0] - 3;
      if (size > kFilterMemory / 2 || size < 3 || width > size || registers[1] > 2) return nullptr;
      Rgb(block, size, width, registers[1], out);
      return out;
    }
    case FilterKind::kAudio:
      if (size > kFilterMemory / 2 || registers[0] == 0 || registers[0] > 128) return nullptr;
      Audio(block, size, registers[0], out);
      return out;
    case FilterKind::kUnknown:
      break;
  }
  return nullptr;
}

}  // namespace datastore::rar
