#pragma once
// The RAR 2.9 decoder (unpack version 29): LZ77 with Huffman-coded symbols, PPMd blocks
// and the standard filters, over a window of the dictionary size the entry header names.
// One object decodes the entries of an archive in order; an entry with the solid flag
// continues the window, tables, model and filters the previous entry left.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "datastore/ppmd_h.h"
#include "datastore/rar_bit_input.h"
#include "datastore/rar_filters.h"

namespace UnRAR {
class Source;
}

namespace datastore::rar {

// The most output one packed byte gives in LZ blocks: eight 1-bit codes that each repeat
// the longest match (258 bytes, and 2 more at the farthest distances). PPMd blocks can give
// more.
inline constexpr size_t kMaxLzBytesPerPackedByte = 8 * 260;

// A canonical Huffman code from its code lengths (0 to 15 bits).
class HuffmanTable {
 public:
  // False when the lengths over-fill the code space.
  bool Build(const uint8_t* lengths, unsigned count);
  // The next symbol, or -1 when the bits are no code of the table.
  [[gnu::always_inline]] int Decode(BitInput& input) const {
    unsigned length = 0;
    const int symbol = Lookup(input.Peek16(), length);
    if (symbol >= 0) input.Skip(length);
    return symbol;
  }
  // The symbol whose code starts the 16 left-aligned bits, and the code's length.
  int Lookup(uint32_t bits, unsigned& length) const {
    const uint16_t quick = quick_[bits >> (16 - kQuickBits)];
    if (quick != 0) {
      length = quick >> 12;
      return quick & 0x0FFF;
    }
    return LookupLong(bits, length);
  }

 private:
  static constexpr unsigned kQuickBits = 10;
  int LookupLong(uint32_t bits, unsigned& length) const;

  uint32_t limit_[16] = {};  // left-aligned 16-bit end of the codes of each length
  uint32_t base_[16] = {};   // left-aligned first code of each length
  uint16_t first_[16] = {};  // index in symbols_ of the first code of each length
  uint16_t symbols_[512] = {};
  uint16_t quick_[1u << kQuickBits] = {};  // length << 12 | symbol, 0 when longer
};

class Unpacker {
 public:
  Unpacker();

  // Decodes one entry whose packed bytes are packSize bytes at offset in source into out
  // (unpSize bytes appended). dictionarySize is the window the header names; solid keeps
  // the previous entry's state. On failure error() says why and the state is spent:
  // only a non-solid entry can follow.
  bool Decode(UnRAR::Source& source, uint32_t offset, uint32_t packSize, uint32_t unpSize,
              uint32_t dictionarySize, bool solid, std::vector<uint8_t>& out);
  const std::string& error() const { return error_; }
  // The CRC-32 of the last entry's output.
  uint32_t crc() const { return crc_; }

 private:
  struct Filter {
    uint64_t start = 0;  // absolute position in the decoded stream
    uint32_t length = 0;
    FilterKind kind = FilterKind::kUnknown;
    uint32_t registers[7] = {};
  };

  void ResetState(uint32_t dictionarySize);
  bool Fail(const char* why);
  bool ReadTables();
  bool ReadEndOfBlock(bool& fileEnded);
  bool AtEntryEnd(bool& fileEnded);
  // LZ symbols until unp_ reaches stop, the block or file ends or the data runs out.
  bool DecodeLzRun(uint64_t stop, bool& fileEnded);
  // One symbol past the literals.
  bool DecodeLzCode(int n, bool& fileEnded);
  bool DecodePpmSymbol(bool& fileEnded);
  bool ReadFilterFromLz();
  bool ReadFilterFromPpm();
  bool AddFilter(uint8_t firstByte, const std::vector<uint8_t>& code);
  bool CopyMatch(uint32_t length, uint32_t distance);
  void PutByte(uint8_t b) {
    window_[size_t(unp_) & mask_] = b;
    ++unp_;
  }
  void PushOldDistance(uint32_t distance);
  // Moves finished output from the window to out_, running filters whose blocks are
  // complete. False on a filter that fails.
  bool Flush();
  bool Emit(uint64_t end);
  void Output(const uint8_t* bytes, size_t n);

  BitInput input_;
  std::unique_ptr<uint8_t[]> window_;
  size_t windowSize_ = 0;
  size_t mask_ = 0;
  uint64_t unp_ = 0;  // bytes decoded since the last non-solid entry
  uint64_t wr_ = 0;   // bytes moved out of the window (or into a filter)
  std::vector<uint8_t>* out_ = nullptr;
  uint64_t entryStart_ = 0;
  uint64_t entryEnd_ = 0;
  uint32_t crc_ = 0;

  bool tablesRead_ = false;
  bool ppmBlock_ = false;
  bool spent_ = true;
  int ppmEscape_ = 2;
  uint8_t oldLengths_[404] = {};
  HuffmanTable literal_, distance_, lowDistance_, repeat_;
  uint32_t oldDist_[4] = {};
  uint32_t lastLength_ = 0;
  uint32_t prevLowDist_ = 0;
  uint32_t lowDistRepeat_ = 0;
  PpmdH ppm_;

  // Filter programs seen (by number) with the last block length each used.
  std::vector<FilterKind> programs_;
  std::vector<uint32_t> programLengths_;
  std::vector<uint32_t> programRuns_;
  uint32_t lastProgram_ = 0;
  std::deque<Filter> pending_;
  // Blocks being filtered; grown to the largest block, never zero-filled.
  std::unique_ptr<uint8_t[]> filterIn_, filterOut_;
  uint32_t filterCapacity_ = 0;

  std::string error_;
};

}  // namespace datastore::rar
