/*
 * Turns the packed bytes of one entry into its output and CRC, keeping what a following solid
 * entry needs. Decode drives it: ReadTables opens a block as LZ or PPMd, the matching symbol
 * decoder writes bytes and matches into a circular window, and Flush moves them to the caller's
 * vector. Two stream positions tie the steps together: unp_ counts decoded bytes and wr_ counts
 * bytes moved out. Filters met on the way wait in pending_ until Flush finds their whole block in
 * the window. A failure marks the state spent, so the next entry must be non-solid.
 */
#include "datastore/rar_unpack.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace datastore::rar {
namespace {

// Symbol counts of the four tables and their order in the table block.
constexpr unsigned kLiteralCodes = 299;
constexpr unsigned kDistanceCodes = 60;
constexpr unsigned kLowDistanceCodes = 17;
constexpr unsigned kRepeatCodes = 28;
constexpr unsigned kTableBlock = kLiteralCodes + kDistanceCodes + kLowDistanceCodes + kRepeatCodes;

constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
// A length is the slot's base plus this many raw bits plus 3 for a match with a new distance, or
// plus 2 for one with a repeated distance. Slot 20 has base 64 and 4 bits, so a new-distance match
// gets 67 to 82.
constexpr uint8_t kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                     2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distances of two-byte matches. The last slot gives 192 + 1 plus six bits, so 193 to 256.
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 4 without extra bits, then two per bit count up to 15, fourteen of 16
// bits and twelve of 18 bits.
struct DistanceSlots {
  uint32_t base[kDistanceCodes];
  uint8_t bits[kDistanceCodes];
  constexpr DistanceSlots() : base(), bits() {
    constexpr uint8_t kPerBitCount[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    unsigned slot = 0;
    uint32_t start = 0;
    for (unsigned b = 0; b < 19; ++b) {
      for (unsigned k = 0; k < kPerBitCount[b]; ++k, ++slot) {
        base[slot] = start;
        bits[slot] = uint8_t(b);
        start += 1u << b;
      }
    }
  }
};
constexpr DistanceSlots kDistances;
// The last slot starts at 3932160 and spans 2^18 values, so the farthest distance is 4194304,
// exactly 4 MiB.
static_assert(kDistances.base[59] == 3932160 && kDistances.bits[59] == 18);

// The longest output one symbol can give (a PPMd match: 255 + 32).
constexpr uint32_t kMaxStep = 300;
// Bits a stream may be read past its end (readers look ahead) before it counts as cut.
constexpr uint64_t kOverrunSlack = 64 * 8;
constexpr size_t kMaxPendingFilters = 8192;
constexpr uint32_t kMaxFilterPrograms = 1024;

// n bytes, sizeof(Word) to twice that, with two loads that may overlap each other.
template <typename Word>
void CopyTwoWords(uint8_t* to, const uint8_t* from, uint32_t n) {
  Word first, last;
  std::memcpy(&first, from, sizeof first);
  // For n = 11 and eight-byte words the loads cover bytes 0 to 7 and 3 to 10, so there is no loop
  // over a tail.
  std::memcpy(&last, from + n - sizeof last, sizeof last);
  std::memcpy(to, &first, sizeof first);
  std::memcpy(to + n - sizeof last, &last, sizeof last);
}

// Copies n bytes between places that do not overlap. Most matches are short, where a call
// of memcpy costs more than the copy.
inline void CopyApart(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n > 16) std::memcpy(to, from, n);
  else if (n >= 8) CopyTwoWords<uint64_t>(to, from, n);
  else if (n >= 4) CopyTwoWords<uint32_t>(to, from, n);
  else if (n >= 2) CopyTwoWords<uint16_t>(to, from, n);
  else if (n == 1) to[0] = from[0];
}

// Bits of a filter record, zero past its end.
class RecordBits {
 public:
  explicit RecordBits(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t Peek16() const {
    uint32_t v = 0;
    const size_t at = pos_ / 8;
    // Three bytes hold 16 bits from any bit offset: at offset 7 the shift is 1 and the wanted bits
    // are still all inside the 24.
    for (size_t i = 0; i < 3; ++i) v = v << 8 | (at + i < bytes_.size() ? bytes_[at + i] : 0);
    return (v >> (8 - (pos_ & 7))) & 0xFFFF;
  }
  void Skip(unsigned n) { pos_ += n; }
  // Reads past the end give zeros instead of failing, so AddFilter must ask this before it relies
  // on what it has parsed.
  bool Overrun() const { return pos_ > bytes_.size() * 8; }
  // The record's variable-length numbers.
  uint32_t Number() {
    const uint32_t v = Peek16();
    // The top two bits choose the form: 4, 8, 16 or 32 value bits. In the 8-bit form, four leading
    // zero bits mark a small negative number instead. For example 0x4A80 has tag 01 and value
    // 0x2A, so it gives 42 and takes 10 bits.
    switch (v & 0xC000) {
      case 0:
        Skip(6);
        return (v >> 10) & 0xF;
      case 0x4000:
        if ((v & 0x3C00) == 0) {
          Skip(14);
          return 0xFFFFFF00u | ((v >> 2) & 0xFF);
        }
        Skip(10);
        return (v >> 6) & 0xFF;
      case 0x8000: {
        Skip(2);
        const uint32_t r = Peek16();
        Skip(16);
        return r;
      }
      default: {
        Skip(2);
        uint32_t r = Peek16() << 16;
        Skip(16);
        r |= Peek16();
        Skip(16);
        return r;
      }
    }
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

}  // namespace

// Codes are handed out in order of length, then symbol, and kept left-aligned in 16 bits so that
// codes of different lengths compare as plain numbers. Lengths 1, 2, 2 give codes starting at 0,
// 0x8000 and 0xC000. The lengths must be below 16 and count at most 512, the size of symbols_.
bool HuffmanTable::Build(const uint8_t* lengths, unsigned count) {
  unsigned counts[16] = {};
  for (unsigned i = 0; i < count; ++i) counts[lengths[i] & 15]++;
  // Length 0 means the symbol is unused, so it must take no code space.
  counts[0] = 0;
  uint32_t code = 0;
  uint16_t index = 0;
  uint16_t next[16] = {};
  for (unsigned len = 1; len < 16; ++len) {
    base_[len] = code;
    first_[len] = next[len] = index;
    code += counts[len] << (16 - len);
    limit_[len] = code;
    index = uint16_t(index + counts[len]);
  }
  // Exactly 0x10000 is a full code. Less is accepted too, and the unused bit patterns then decode
  // to -1. More would send the quick_ writes below past the end of the array.
  if (code > 0x10000) return false;
  for (unsigned s = 0; s < count; ++s) {
    if (lengths[s]) symbols_[next[lengths[s]]++] = uint16_t(s);
  }
  std::memset(quick_, 0, sizeof quick_);
  for (unsigned len = 1; len <= kQuickBits; ++len) {
    // A code shorter than kQuickBits owns all the entries that begin with it: a 3-bit code fills
    // 2^7 = 128 of the 1024.
    const unsigned span = 1u << (kQuickBits - len);
    for (unsigned k = 0; k < counts[len]; ++k) {
      const unsigned start = (base_[len] + (k << (16 - len))) >> (16 - kQuickBits);
      // The length is at least 1, so a filled entry is nonzero and zero can mean that the quick
      // table has no answer. Symbols must fit in the low 12 bits.
      const uint16_t entry = uint16_t(len << 12 | symbols_[first_[len] + k]);
      for (unsigned j = 0; j < span; ++j) quick_[start + j] = entry;
    }
  }
  return true;
}

int HuffmanTable::LookupLong(uint32_t bits, unsigned& length) const {
  for (unsigned len = kQuickBits + 1; len < 16; ++len) {
    // Codes of up to 10 bits were answered by quick_, and the limits do not fall as length grows.
    // The first limit above the bits therefore gives the code's length, and the bits cannot lie
    // below that length's base.
    if (bits < limit_[len]) {
      length = len;
      return symbols_[first_[len] + ((bits - base_[len]) >> (16 - len))];
    }
  }
  return -1;
}

Unpacker::Unpacker() = default;

bool Unpacker::Fail(const char* why) {
  // Returning false lets callers fail and leave in one statement. The flag makes Decode refuse
  // solid entries until a non-solid one has been decoded.
  error_ = why;
  spent_ = true;
  return false;
}

void Unpacker::ResetState(uint32_t dictionarySize) {
  if (windowSize_ != dictionarySize) {
    // Not zeroed: no match may reach before the first byte decoded.
    window_.reset();
    window_.reset(new uint8_t[dictionarySize]);
    windowSize_ = dictionarySize;
  }
  // Positions wrap by masking, which needs a dictionary size that is a power of two. It must also
  // exceed kMaxStep, since that is subtracted from it elsewhere.
  mask_ = dictionarySize - 1;
  unp_ = wr_ = 0;
  tablesRead_ = false;
  ppmBlock_ = false;
  ppmEscape_ = 2;
  std::memset(oldLengths_, 0, sizeof oldLengths_);
  std::memset(oldDist_, 0, sizeof oldDist_);
  lastLength_ = prevLowDist_ = lowDistRepeat_ = 0;
  ppm_.Reset();
  programs_.clear();
  programLengths_.clear();
  programRuns_.clear();
  lastProgram_ = 0;
  pending_.clear();
}

bool Unpacker::Decode(UnRAR::Source& source, uint32_t offset, uint32_t packSize, uint32_t unpSize,
                      uint32_t dictionarySize, bool solid, std::vector<uint8_t>& out) {
  error_.clear();
  crc_ = 0;
  if (solid && spent_) return Fail("a solid entry without a decoded entry before it");
  // A solid entry that names a smaller dictionary keeps the window already there, as earlier
  // matches and positions depend on its size.
  if (solid && dictionarySize > windowSize_) return Fail("a solid entry needs a larger window");
  if (!solid) ResetState(dictionarySize);
  // An empty file with no packed bytes leaves a solid stream as it was.
  if (unpSize == 0 && packSize == 0) {
    spent_ = solid ? spent_ : false;
    return true;
  }
  // Spent until proven otherwise: the flag is cleared only after the whole entry has been decoded
  // and flushed.
  spent_ = true;
  input_.Start(source, offset, packSize);
  out_ = &out;
  entryStart_ = unp_;
  entryEnd_ = unp_ + unpSize;

  // A solid entry goes on with the previous tables unless the last end-of-block code announced new
  // ones. After a PPMd block tablesRead_ is false as well, so a block header is read here.
  if ((!solid || !tablesRead_) && !ReadTables()) return false;
  bool ended = false;
  while (!ended) {
    if (unp_ >= entryEnd_) {
      if (unp_ > entryEnd_) return Fail("more output than the header declares");
      // The output is complete here, so a missing or unreadable end code stops the loop without an
      // error. When AtEntryEnd opens another block, the loop comes back to look for the end code
      // in that one.
      if (input_.Overrun() > kOverrunSlack || !AtEntryEnd(ended)) break;
      continue;
    }
    if (input_.Overrun() > kOverrunSlack) return Fail("the packed data ends early");
    // One symbol can add up to kMaxStep bytes, so this much room must be free before it, or bytes
    // not yet written out would be overwritten.
    if (unp_ - wr_ > windowSize_ - kMaxStep) {
      if (!Flush()) return false;
      if (unp_ - wr_ > windowSize_ - kMaxStep) return Fail("a filter block larger than the window");
    }
    // LZ symbols come in runs up to the next point where the loop has work to do: the
    // entry's end or a full window.
    const bool decoded =
        ppmBlock_ ? DecodePpmSymbol(ended)
                  : DecodeLzRun(std::min(entryEnd_, wr_ + windowSize_ - kMaxStep + 1), ended);
    if (!decoded) {
      if (error_.empty()) error_ = "damaged packed data";
      spent_ = true;
      return false;
    }
  }
  if (unp_ != entryEnd_) return Fail("output size differs from the header");
  if (!Flush()) return false;
  if (wr_ != unp_) return Fail("a filter block reaches past the entry");
  spent_ = false;
  return true;
}

bool Unpacker::AtEntryEnd(bool& fileEnded) {
  // All the entry's bytes are there; the packer usually adds an end-of-file code, which a
  // following solid entry depends on (it says whether new tables come first).
  if (ppmBlock_) {
    // After the escape symbol, 2 ends the file and 0 starts a new block, as in DecodePpmSymbol.
    // Only a new block lets Decode go on looking.
    if (ppm_.DecodeChar(input_) != ppmEscape_) return false;
    const int next = ppm_.DecodeChar(input_);
    if (next == 2) fileEnded = true;
    return next == 0 && ReadTables();
  }
  if (input_.Exhausted()) return false;
  unsigned length = 0;
  // The code is only peeked at, and nothing is consumed unless it is the end-of-block symbol.
  if (literal_.Lookup(input_.Peek16(), length) != 256) return false;
  input_.Skip(length);
  return ReadEndOfBlock(fileEnded) && !fileEnded;
}

bool Unpacker::ReadTables() {
  input_.AlignToByte();
  const uint32_t bits = input_.Peek16();
  // The PPMd flag is left in the input, since the model's start reads from the same position. The
  // LZ branch skips its two flag bits itself.
  if (bits & 0x8000) {
    ppmBlock_ = true;
    if (!ppm_.Start(input_, ppmEscape_)) return Fail("invalid PPMd block");
    return true;
  }
  ppmBlock_ = false;
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  // The second bit keeps the previous lengths as the base for the differences below. Without it
  // they count from zero.
  if (!(bits & 0x4000)) std::memset(oldLengths_, 0, sizeof oldLengths_);
  input_.Skip(2);

  uint8_t lengthLengths[20];
  for (unsigned i = 0; i < 20;) {
    const uint8_t length = uint8_t(input_.Get(4));
    // 15 is an escape: followed by 0 it is a real length of 15, otherwise it is a run of zeros two
    // longer than the number. 15 then 3 gives five zero lengths.
    if (length == 15) {
      unsigned zeros = input_.Get(4);
      if (zeros == 0) {
        lengthLengths[i++] = 15;
      } else {
        for (zeros += 2; zeros > 0 && i < 20; --zeros) lengthLengths[i++] = 0;
      }
    } else {
      lengthLengths[i++] = length;
    }
  }
  HuffmanTable lengthCode;
  if (!lengthCode.Build(lengthLengths, 20)) return Fail("invalid Huffman table");

  uint8_t table[kTableBlock];
  for (unsigned i = 0; i < kTableBlock;) {
    if (input_.Overrun() > kOverrunSlack) return Fail("the packed data ends early");
    const int n = lengthCode.Decode(input_);
    if (n < 0) return Fail("invalid Huffman code");
    if (n < 16) {
      // Lengths are sent as differences modulo 16: an old length of 14 and symbol 3 give 17 & 15 =
      // 1.
      table[i] = uint8_t((n + oldLengths_[i]) & 15);
      ++i;
    } else if (n < 18) {
      // Symbol 16 repeats the previous length 3 to 10 times and 17 repeats it 11 to 138 times, so
      // neither can come first. Symbols 18 and 19 write zeros with the same counts. A run that is
      // too long is cut at the end of the table.
      unsigned count = n == 16 ? input_.Get(3) + 3 : input_.Get(7) + 11;
      if (i == 0) return Fail("invalid Huffman table");
      for (; count > 0 && i < kTableBlock; --count, ++i) table[i] = table[i - 1];
    } else {
      unsigned count = n == 18 ? input_.Get(3) + 3 : input_.Get(7) + 11;
      for (; count > 0 && i < kTableBlock; --count) table[i++] = 0;
    }
  }
  tablesRead_ = true;
  if (input_.Overrun() > kOverrunSlack) return Fail("the packed data ends early");
  if (!literal_.Build(table, kLiteralCodes) ||
      !distance_.Build(table + kLiteralCodes, kDistanceCodes) ||
      !lowDistance_.Build(table + kLiteralCodes + kDistanceCodes, kLowDistanceCodes) ||
      !repeat_.Build(table + kLiteralCodes + kDistanceCodes + kLowDistanceCodes, kRepeatCodes)) {
    // Some of the four tables may already be replaced, so they no longer belong together.
    tablesRead_ = false;
    return Fail("invalid Huffman table");
  }
  // Saved only once all four tables are built, as the base for the next block's differences.
  std::memcpy(oldLengths_, table, sizeof table);
  return true;
}

// Bit 1 means new tables within the same file. Bits 01 end the file with new tables to come, and
// 00 ends it with the current tables kept for a following solid entry.
bool Unpacker::ReadEndOfBlock(bool& fileEnded) {
  const uint32_t bits = input_.Peek16();
  bool newTable = false;
  if (bits & 0x8000) {
    newTable = true;
    input_.Skip(1);
  } else {
    fileEnded = true;
    newTable = (bits & 0x4000) != 0;
    input_.Skip(2);
  }
  tablesRead_ = !newTable;
  if (fileEnded) return true;
  return ReadTables();
}

void Unpacker::PushOldDistance(uint32_t distance) {
  oldDist_[3] = oldDist_[2];
  oldDist_[2] = oldDist_[1];
  oldDist_[1] = oldDist_[0];
  oldDist_[0] = distance;
}

bool Unpacker::CopyMatch(uint32_t length, uint32_t distance) {
  // The check against unp_ keeps matches off window bytes that were never written, and the window
  // size check keeps them off bytes already overwritten.
  if (distance == 0 || distance > windowSize_ || distance > unp_)
    return Fail("a match reaches before the start of the data");
  uint8_t* w = window_.get();
  const size_t dst = size_t(unp_) & mask_;
  const size_t src = size_t(unp_ - distance) & mask_;
  if (dst + length <= windowSize_ && src + length <= windowSize_) {
    if (distance >= length) {
      CopyApart(w + dst, w + src, length);
    } else if (distance >= 8) {
      // Each eight bytes read lie wholly before the eight written.
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) std::memcpy(w + dst + i, w + src + i, 8);
      for (; i < length; ++i) w[dst + i] = w[src + i];
    } else {
      // Going byte by byte lets a match read what it has just written. Distance 2 and length 5
      // after "AB" gives "ABABA".
      for (uint32_t i = 0; i < length; ++i) w[dst + i] = w[src + i];
    }
  } else {
    for (uint32_t i = 0; i < length; ++i) w[(dst + i) & mask_] = w[(src + i) & mask_];
  }
  unp_ += length;
  return true;
}

// The stop is tested between symbols, so the last match may pass it. Decode leaves room for that
// in the window and rejects output past the entry's end.
bool Unpacker::DecodeLzRun(uint64_t stop, bool& fileEnded) {
  const uint64_t overrunLimit = input_.totalBits() + kOverrunSlack;
  while (unp_ < stop) {
    if (input_.Consumed() > overrunLimit) return true;  // the caller says why
    const int n = literal_.Decode(input_);
    // The cast turns -1 into a huge value, so one comparison sends both bad codes and non-literals
    // to DecodeLzCode.
    if (unsigned(n) < 256) {
      PutByte(uint8_t(n));
      continue;
    }
    if (!DecodeLzCode(n, fileEnded)) return false;
    // A new LZ block simply continues here with the rebuilt tables, but a PPMd block needs the
    // other decoder.
    if (fileEnded || ppmBlock_) return true;
  }
  return true;
}

bool Unpacker::DecodeLzCode(int n, bool& fileEnded) {
  if (n < 0) return Fail("invalid Huffman code");
  if (n >= 271) {
    const unsigned slot = unsigned(n - 271);
    uint32_t length = kLengthBase[slot] + 3u;
    if (kLengthBits[slot]) length += input_.Get(kLengthBits[slot]);
    const int d = distance_.Decode(input_);
    if (d < 0) return Fail("invalid Huffman code");
    uint32_t distance = kDistances.base[d] + 1;
    const unsigned bits = kDistances.bits[d];
    // Slots above 9 have at least 4 extra bits. The lowest four are Huffman-coded, the rest raw.
    // Slot 12 has base 64 and 5 bits: raw bit 1 and low value 3 give 65 + 16 + 3 = 84.
    if (d > 9) {
      if (bits > 4) distance += input_.Get(bits - 4) << 4;
      if (lowDistRepeat_ > 0) {
        --lowDistRepeat_;
        distance += prevLowDist_;
      } else {
        const int low = lowDistance_.Decode(input_);
        if (low < 0) return Fail("invalid Huffman code");
        // Low symbol 16 reuses the previous low value now and for the next 15 distances of this
        // kind, which then carry no low code at all.
        if (low == 16) {
          lowDistRepeat_ = 15;
          distance += prevLowDist_;
        } else {
          distance += uint32_t(low);
          prevLowDist_ = uint32_t(low);
        }
      }
    } else if (bits > 0) {
      distance += input_.Get(bits);
    }
    // Far matches are sent shorter than they are: one byte is added from 0x2000 and a second from
    // 0x40000.
    if (distance >= 0x2000) {
      ++length;
      if (distance >= 0x40000) ++length;
    }
    PushOldDistance(distance);
    lastLength_ = length;
    return CopyMatch(length, distance);
  }
  if (n == 256) return ReadEndOfBlock(fileEnded);
  if (n == 257) return ReadFilterFromLz();
  // Repeats the last match whole, without changing the distance history. With no match so far it
  // produces nothing.
  if (n == 258) return lastLength_ == 0 || CopyMatch(lastLength_, oldDist_[0]);
  if (n < 263) {
    const unsigned which = unsigned(n - 259);
    const uint32_t distance = oldDist_[which];
    // The chosen distance moves to the front and the newer ones shift back. With 10, 20, 30, 40,
    // symbol 261 picks 30 and leaves 30, 10, 20, 40.
    for (unsigned i = which; i > 0; --i) oldDist_[i] = oldDist_[i - 1];
    oldDist_[0] = distance;
    const int slot = repeat_.Decode(input_);
    if (slot < 0) return Fail("invalid Huffman code");
    uint32_t length = kLengthBase[slot] + 2u;
    if (kLengthBits[slot]) length += input_.Get(kLengthBits[slot]);
    lastLength_ = length;
    return CopyMatch(length, distance);
  }
  const unsigned slot = unsigned(n - 263);
  uint32_t distance = kShortBase[slot] + 1u;
  distance += input_.Get(kShortBits[slot]);
  PushOldDistance(distance);
  lastLength_ = 2;
  return CopyMatch(2, distance);
}

bool Unpacker::DecodePpmSymbol(bool& fileEnded) {
  const int ch = ppm_.DecodeChar(input_);
  if (ch < 0) return Fail("invalid PPMd data");
  if (ch != ppmEscape_) {
    PutByte(uint8_t(ch));
    return true;
  }
  const int next = ppm_.DecodeChar(input_);
  if (next < 0) return Fail("invalid PPMd data");
  switch (next) {
    case 0:
      return ReadTables();
    case 2:
      fileEnded = true;
      return true;
    case 3:
      return ReadFilterFromPpm();
    case 4: {
      uint32_t distance = 0;
      for (int i = 0; i < 3; ++i) {
        const int c = ppm_.DecodeChar(input_);
        if (c < 0) return Fail("invalid PPMd data");
        distance = distance << 8 | uint32_t(c);
      }
      const int length = ppm_.DecodeChar(input_);
      if (length < 0) return Fail("invalid PPMd data");
      // The distance comes high byte first: bytes 0, 1, 0 give 256 + 2 = 258. PPMd matches leave
      // oldDist_ and lastLength_ alone.
      return CopyMatch(uint32_t(length) + 32, distance + 2);
    }
    case 5: {
      const int length = ppm_.DecodeChar(input_);
      if (length < 0) return Fail("invalid PPMd data");
      return CopyMatch(uint32_t(length) + 4, 1);
    }
    default:
      // 1: the escape symbol itself as a literal.
      PutByte(uint8_t(ch));
      return true;
  }
}

bool Unpacker::ReadFilterFromLz() {
  const uint8_t first = uint8_t(input_.Get(8));
  // The low three bits hold the record length minus 1. A result of 7 means one more byte plus 7,
  // and 8 means a 16-bit length follows. Low bits 6 and a byte of 5 give 12.
  uint32_t length = (first & 7) + 1u;
  if (length == 7) length = input_.Get(8) + 7;
  else if (length == 8) length = input_.Get(16);
  std::vector<uint8_t> record(length);
  for (auto& b : record) b = uint8_t(input_.Get(8));
  if (input_.Overrun() > kOverrunSlack) return Fail("the packed data ends early");
  return AddFilter(first, record);
}

bool Unpacker::ReadFilterFromPpm() {
  auto next = [&]() { return ppm_.DecodeChar(input_); };
  const int first = next();
  if (first < 0) return Fail("invalid PPMd data");
  uint32_t length = (uint32_t(first) & 7) + 1;
  if (length == 7) {
    const int c = next();
    if (c < 0) return Fail("invalid PPMd data");
    length = uint32_t(c) + 7;
  } else if (length == 8) {
    const int hi = next();
    // Read in its own statement because the high byte must leave the model first.
    const int lo = next();
    if (hi < 0 || lo < 0) return Fail("invalid PPMd data");
    length = uint32_t(hi) << 8 | uint32_t(lo);
  }
  std::vector<uint8_t> record(length);
  for (auto& b : record) {
    const int c = next();
    if (c < 0) return Fail("invalid PPMd data");
    b = uint8_t(c);
  }
  return AddFilter(uint8_t(first), record);
}

// The record is read strictly in order, with fields present according to the bits of first:
// program number, start, length, registers, program code, data. Moving a read would shift
// everything after it.
bool Unpacker::AddFilter(uint8_t first, const std::vector<uint8_t>& record) {
  RecordBits bits(record);
  uint32_t number = lastProgram_;
  if (first & 0x80) {
    number = bits.Number();
    // Number 0 forgets all programs and waiting filters and then defines program 0. Other numbers
    // are one above their index.
    if (number == 0) {
      programs_.clear();
      programLengths_.clear();
      programRuns_.clear();
      pending_.clear();
    } else {
      --number;
    }
  }
  // A number equal to the count defines the next new program, so numbers cannot leave gaps.
  if (number > programs_.size() || number >= kMaxFilterPrograms) return Fail("invalid filter number");
  lastProgram_ = number;
  const bool isNew = number == programs_.size();
  if (!isNew) ++programRuns_[number];

  Filter filter;
  uint32_t start = bits.Number();
  if (first & 0x40) start += 258;
  filter.start = unp_ + start;
  // Without an explicit length a known program reuses its last one. A new program has none, and
  // the resulting 0 is refused below.
  filter.length = (first & 0x20) ? bits.Number() : isNew ? 0 : programLengths_[number];
  filter.registers[3] = 0x3C000;
  filter.registers[4] = filter.length;
  filter.registers[5] = isNew ? 0 : programRuns_[number];
  if (first & 0x10) {
    const uint32_t mask = bits.Peek16() >> 9;
    bits.Skip(7);
    for (unsigned i = 0; i < 7; ++i) {
      if (mask & (1u << i)) filter.registers[i] = bits.Number();
    }
  }
  // Register 4 may have been replaced by the mask above but must still agree with the block
  // length. The window limit ensures the block can be complete before Decode needs its space: a
  // 65536-byte window allows 65236.
  if (filter.length == 0 || filter.length > kFilterMemory || filter.registers[4] != filter.length ||
      filter.length > windowSize_ - kMaxStep)
    return Fail("invalid filter block size");
  if (filter.start + filter.length > entryEnd_) return Fail("a filter block outside the entry");
  if (isNew) {
    const uint32_t size = bits.Number();
    if (size == 0 || size >= 0x10000) return Fail("invalid filter program");
    std::vector<uint8_t> program(size);
    for (auto& b : program) {
      b = uint8_t(bits.Peek16() >> 8);
      bits.Skip(8);
    }
    if (bits.Overrun()) return Fail("invalid filter program");
    const FilterKind kind = IdentifyFilter(program.data(), program.size());
    if (kind == FilterKind::kUnknown) return Fail("unknown filter program");
    programs_.push_back(kind);
    programLengths_.push_back(0);
    programRuns_.push_back(0);
  }
  filter.kind = programs_[number];
  programLengths_[number] = filter.length;
  if (first & 0x08) {
    // Data for the program's memory: the standard filters read none of it.
    const uint32_t size = bits.Number();
    if (size > 0x2000 - 0x40) return Fail("invalid filter data");
    bits.Skip(size * 8);
  }
  if (bits.Overrun()) return Fail("invalid filter record");

  if (!pending_.empty()) {
    const Filter& last = pending_.back();
    // Blocks must come in stream order because Flush looks only at the front of the queue. The one
    // overlap allowed is the very same block, which chains the filters.
    const bool chained = last.start == filter.start && last.length == filter.length;
    if (!chained && filter.start < last.start + last.length) return Fail("overlapping filter blocks");
  }
  if (pending_.size() >= kMaxPendingFilters) return Fail("too many filters");
  pending_.push_back(filter);
  return true;
}

void Unpacker::Output(const uint8_t* bytes, size_t n) {
  // The CRC is taken while the bytes are still in the cache.
  crc_ = libdeflate_crc32(crc_, bytes, n);
  out_->insert(out_->end(), bytes, bytes + n);
}

bool Unpacker::Emit(uint64_t end) {
  while (wr_ < end) {
    const size_t at = size_t(wr_) & mask_;
    // A range that crosses the window's end goes out in two pieces.
    const size_t n = size_t(std::min<uint64_t>(end - wr_, windowSize_ - at));
    Output(window_.get() + at, n);
    wr_ += n;
  }
  return true;
}

bool Unpacker::Flush() {
  while (wr_ < unp_) {
    if (pending_.empty()) return Emit(unp_);
    const Filter& filter = pending_.front();
    if (filter.start < wr_) return Fail("a filter block behind the output");
    if (filter.start > wr_) {
      // Plain bytes before the block go out first, so that wr_ stands exactly on the block's
      // start.
      Emit(std::min(filter.start, unp_));
      continue;
    }
    // Copied because the reference into pending_ dies when the filter is popped below.
    const uint32_t length = filter.length;
    if (wr_ + length > unp_) return true;  // the rest of the block is still to come
    // Both buffers grow together, as they trade places after filters that do not work in place.
    if (filterCapacity_ < length) {
      filterIn_.reset(new uint8_t[length]);
      filterOut_.reset(new uint8_t[length]);
      filterCapacity_ = length;
    }
    const size_t at = size_t(wr_) & mask_;
    const size_t first = std::min<size_t>(length, windowSize_ - at);
    // The filter needs one contiguous block, so a block that wraps round the window is joined from
    // two parts. The second part is empty when it does not wrap.
    std::memcpy(filterIn_.get(), window_.get() + at, first);
    std::memcpy(filterIn_.get() + first, window_.get(), length - first);
    const uint32_t fileOffset = uint32_t(wr_ - entryStart_);
    // Filters given for the same block run one after the other on its result.
    for (;;) {
      const Filter current = pending_.front();
      pending_.pop_front();
      const uint8_t* result = RunFilter(current.kind, current.registers, fileOffset,
                                        filterIn_.get(), length, filterOut_.get());
      if (!result) return Fail("a filter refused its parameters");
      // After the swap filterIn_ holds the result, ready for a chained filter or for output.
      if (result == filterOut_.get()) std::swap(filterIn_, filterOut_);
      if (pending_.empty() || pending_.front().start != current.start ||
          pending_.front().length != length)
        break;
    }
    // The filtered bytes go only to the output. The window keeps the unfiltered ones, which later
    // matches must copy from.
    Output(filterIn_.get(), length);
    wr_ += length;
  }
  return true;
}

}  // namespace datastore::rar
