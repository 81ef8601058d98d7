#pragma once
// The standard filters of RAR 2.9 compressed data. The format sends each filter as a
// program for its virtual machine; RAR itself only ever sends six fixed programs, which
// are recognised by their length and CRC-32 and run here as native code. Any other
// program is refused.
#include <cstddef>
#include <cstdint>

namespace datastore::rar {

enum class FilterKind : uint8_t { kUnknown, kE8, kE8E9, kItanium, kDelta, kRgb, kAudio };

// The kind of a filter program from its bytes.
FilterKind IdentifyFilter(const uint8_t* code, size_t size);

// The largest block a filter works on: the machine's memory.
inline constexpr uint32_t kFilterMemory = 0x40000;

// Runs a filter on block (size bytes). The result is in block for the filters that work
// in place (x86, IA-64) and in out (size bytes, not overlapping) for the others; the
// return value says which. registers are the program's seven initial registers; fileOffset
// is the block's offset within the entry's output. Null when the parameters are outside
// what the filter accepts.
uint8_t* RunFilter(FilterKind kind, const uint32_t registers[7], uint32_t fileOffset, uint8_t* block,
                   uint32_t size, uint8_t* out);

}  // namespace datastore::rar
