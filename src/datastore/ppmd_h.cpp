/*
 * Decodes bytes with a tree of contexts, longest first, whose symbol frequencies split the range
 * decoder's interval. Start must succeed first: it reads the block's parameters, fills the coder
 * and, when asked, builds a new model. For each byte a symbol decoder sets lowCount, highCount and
 * foundState, DecodeRange narrows the interval, and a zero foundState means an escape to the
 * suffix context. UpdateModel then grows the tree. Contexts, statistics and raw text share one
 * heap through offsets; running out of it restarts the model, while damaged data leaves it broken
 * until Reset or a new model.
 */
#include "datastore/ppmd_h.h"

#include <cstdlib>
#include <cstring>

namespace datastore::rar {
namespace {

constexpr int kMaxOrder = 64;
constexpr int kPeriodBits = 7;
constexpr int kTotBits = 14;
constexpr int kInterval = 1 << kPeriodBits;
constexpr int kBinScale = 1 << kTotBits;
constexpr int kMaxFreq = 124;
constexpr uint32_t kUnit = 12;
constexpr int kIndexes = 38;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

// Offsets below kHeapStart are never valid model data: 0 is the null reference, and
// kSentinel is the list head the free-block merge uses.
constexpr uint32_t kSentinel = kUnit;
constexpr uint32_t kHeapStart = 2 * kUnit;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the top four bits of a 14-bit binary probability: the likelier the lone symbol was,
// the smaller the escape frequency for a one-symbol context that grows.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Secondary escape estimation: an adaptive escape frequency per context class.
struct See2 {
  uint16_t summ = 0;
  uint8_t shift = 0;
  uint8_t count = 0;
  // The estimate is held scaled by 2^shift: a value of 10 is stored as 80, from which Mean returns
  // 10 and leaves 70.
  void Init(int value) {
    shift = kPeriodBits - 4;
    summ = uint16_t(value << shift);
    count = 4;
  }
  // Takes the estimate out of the sum. DecodeSymbol2 adds the whole scale back after an escape, so
  // escapes raise the estimate and hits lower it. The result is at least 1, so the escape keeps a
  // share of the interval.
  uint32_t Mean() {
    const uint32_t r = uint32_t(summ) >> shift;
    summ = uint16_t(summ - r);
    return r + (r == 0);
  }
  // Doubling the sum while raising shift keeps the mean but makes later changes weigh less. The
  // first period lasts 4 calls, the next 24, then 48, until shift reaches kPeriodBits.
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = uint16_t(summ + summ);
      count = uint8_t(3 << shift++);
    }
  }
};

struct State {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};

struct Tables {
  uint8_t indexToUnits[kIndexes];
  uint8_t unitsToIndex[128];
  uint8_t ns2Index[256];
  uint8_t ns2BinIndex[256];
  uint8_t hb2Flag[256];
  constexpr Tables() : indexToUnits(), unitsToIndex(), ns2Index(), ns2BinIndex(), hb2Flag() {
    // Block sizes step by 1, 2, 3 and then 4 units: 1 to 4, 6 to 12, 15 to 24, 28 to 128.
    int i = 0, k = 1;
    for (; i < 4; ++i, k += 1) indexToUnits[i] = uint8_t(k);
    for (++k; i < 8; ++i, k += 2) indexToUnits[i] = uint8_t(k);
    for (++k; i < 12; ++i, k += 3) indexToUnits[i] = uint8_t(k);
    for (++k; i < kIndexes; ++i, k += 4) indexToUnits[i] = uint8_t(k);
    // Picks the smallest class holding k + 1 units: 5 units do not fit class 3 (4 units), so
    // unitsToIndex[4] is 4, a block of 6.
    for (i = 0, k = 0; k < 128; ++k) {
      i += indexToUnits[i] < k + 1;
      unitsToIndex[k] = uint8_t(i);
    }
    ns2BinIndex[0] = 0;
    ns2BinIndex[1] = 2;
    for (i = 2; i < 11; ++i) ns2BinIndex[i] = 4;
    for (; i < 256; ++i) ns2BinIndex[i] = 6;
    for (i = 0; i < 3; ++i) ns2Index[i] = uint8_t(i);
    // Each run is one longer than the last: 3 gives 3, 4 and 5 give 4, 6 to 8 give 5. The final
    // value is 24, which fits the 25 rows of see2.
    for (int m = i, step = 1; i < 256; ++i) {
      ns2Index[i] = uint8_t(m);
      if (--step == 0) step = ++m - 2;
    }
    for (i = 0; i < 256; ++i) hb2Flag[i] = i < 0x40 ? 0 : 0x08;
  }
};
// Made at compile time: the decoder looks into them for every symbol.
constexpr Tables kTables;
constexpr const Tables& T() { return kTables; }

}  // namespace

struct PpmdH::Model {
  ~Model() { std::free(heap); }

  // ---- memory: contexts are 12 bytes (NumStats u16, SummFreq u16, Stats u32, Suffix
  // u32; a context with one symbol keeps its State in place of SummFreq and Stats),
  // states 6 bytes (Symbol, Freq, Successor u32).
  uint8_t* heap = nullptr;
  uint32_t size = 0;  // bytes the stream asked for
  // Raw text grows up from text towards unitsStart. Between loUnit and hiUnit lies the untouched
  // gap: statistics are taken from its bottom and contexts from its top until the two meet.
  uint32_t text = 0, unitsStart = 0, loUnit = 0, hiUnit = 0, heapEnd = 0;
  // One list per size class, linked through the first four bytes of each free block; 0 ends a
  // list.
  uint32_t freeList[kIndexes] = {};
  int glueCount = 0;

  uint16_t R16(uint32_t o) const {
    uint16_t v;
    std::memcpy(&v, heap + o, 2);
    return v;
  }
  void W16(uint32_t o, uint32_t v) {
    const uint16_t x = uint16_t(v);
    std::memcpy(heap + o, &x, 2);
  }
  uint32_t R32(uint32_t o) const {
    uint32_t v;
    std::memcpy(&v, heap + o, 4);
    return v;
  }
  void W32(uint32_t o, uint32_t v) { std::memcpy(heap + o, &v, 4); }

  uint32_t NumStats(uint32_t c) const { return R16(c); }
  void SetNumStats(uint32_t c, uint32_t v) { W16(c, v); }
  uint32_t SummFreq(uint32_t c) const { return R16(c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) { W16(c + 2, v); }
  uint32_t Stats(uint32_t c) const { return R32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) { W32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return R32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { W32(c + 8, v); }
  // The lone state fills bytes 2 to 7 of the context and ends just before Suffix, so writing
  // SummFreq or Stats destroys it.
  static uint32_t OneState(uint32_t c) { return c + 2; }

  uint8_t& Sym(uint32_t s) { return heap[s]; }
  uint8_t& Freq(uint32_t s) { return heap[s + 1]; }
  uint32_t Succ(uint32_t s) const { return R32(s + 2); }
  void SetSucc(uint32_t s, uint32_t v) { W32(s + 2, v); }
  State Read(uint32_t s) const { return {heap[s], heap[s + 1], R32(s + 2)}; }
  void Write(uint32_t s, const State& v) {
    heap[s] = v.symbol;
    heap[s + 1] = v.freq;
    W32(s + 2, v.successor);
  }
  void Swap(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, heap + a, 6);
    std::memmove(heap + a, heap + b, 6);
    std::memcpy(heap + b, t, 6);
  }

  static uint32_t U2B(uint32_t units) { return units * kUnit; }
  uint32_t I2U(int index) const { return T().indexToUnits[index]; }
  int U2I(uint32_t units) const { return T().unitsToIndex[units - 1]; }

  bool Allocate(uint32_t megabytes) {
    const uint32_t bytes = megabytes << 20;
    if (heap && size == bytes) return true;
    std::free(heap);
    // Cleared before the new allocation, so that a failure leaves a null heap with no size claimed
    // for it.
    size = 0;
    // Zeroed: the free-block merge reads the unit after the last one.
    heap = static_cast<uint8_t*>(std::calloc(size_t(kHeapStart) + bytes + 2 * kUnit, 1));
    if (!heap) return false;
    size = bytes;
    return true;
  }

  void InitAllocator() {
    std::memset(freeList, 0, sizeof freeList);
    text = kHeapStart;
    // About an eighth is left for text. For 1 MiB the units get 10922 * 7 * 12 = 917448 bytes and
    // the text 131128.
    const uint32_t unitsBytes = kUnit * (size / 8 / kUnit * 7);
    unitsStart = loUnit = kHeapStart + (size - unitsBytes);
    hiUnit = loUnit + unitsBytes;
    heapEnd = hiUnit;
    glueCount = 0;
  }

  void InsertNode(uint32_t p, int index) {
    W32(p, freeList[index]);
    freeList[index] = p;
  }
  uint32_t RemoveNode(int index) {
    const uint32_t p = freeList[index];
    freeList[index] = R32(p);
    return p;
  }
  // Keeps the front of the block and frees the tail. A tail without a class of its own is cut in
  // two: 15 units split for 10 leave 5, freed as 4 and 1. Classes lie at most 4 apart, so the
  // second piece always fits one exactly.
  void SplitBlock(uint32_t p, int oldIndex, int newIndex) {
    uint32_t diff = I2U(oldIndex) - I2U(newIndex);
    p += U2B(I2U(newIndex));
    int i = U2I(diff);
    if (I2U(i) != diff) {
      InsertNode(p, --i);
      p += U2B(I2U(i));
      diff -= I2U(i);
    }
    InsertNode(p, U2I(diff));
  }

  // Merged free blocks: Stamp u16 (0xFFFF), NU u16, next u32, prev u32.
  uint32_t BlockNu(uint32_t b) const { return R16(b + 2); }
  uint32_t Next(uint32_t b) const { return R32(b + 4); }
  uint32_t Prev(uint32_t b) const { return R32(b + 8); }
  void Unlink(uint32_t b) {
    W32(Prev(b) + 4, Next(b));
    W32(Next(b) + 8, Prev(b));
  }

  // Works in three passes: move every free block onto one stamped list, join blocks that touch in
  // memory, then deal the results back to the size classes.
  void GlueFreeBlocks() {
    const uint32_t head = kSentinel;
    W32(head + 4, head);
    W32(head + 8, head);
    // A free block may end where the gap begins; a stale stamp there would make the gap look like
    // a free neighbour.
    if (loUnit != hiUnit) heap[loUnit] = 0;
    for (int i = 0; i < kIndexes; ++i) {
      while (freeList[i]) {
        const uint32_t p = RemoveNode(i);
        // After the head.
        W32(p + 8, head);
        W32(p + 4, Next(head));
        W32(Next(head) + 8, p);
        W32(head + 4, p);
        W16(p, 0xFFFF);
        W16(p + 2, I2U(i));
      }
    }
    for (uint32_t p = Next(head); p != head; p = Next(p)) {
      for (;;) {
        const uint32_t p1 = p + U2B(BlockNu(p));
        // The joined size is stored in 16 bits, hence the limit.
        if (R16(p1) != 0xFFFF || BlockNu(p) + BlockNu(p1) >= 0x10000) break;
        Unlink(p1);
        W16(p + 2, BlockNu(p) + BlockNu(p1));
      }
    }
    for (uint32_t p; (p = Next(head)) != head;) {
      // Unlinked and measured first, because InsertNode overwrites the stamp and the unit count.
      Unlink(p);
      uint32_t units = BlockNu(p);
      for (; units > 128; units -= 128, p += U2B(128)) InsertNode(p, kIndexes - 1);
      int i = U2I(units);
      if (I2U(i) != units) {
        // The rest is 1 to 3 units, whose class is k - 1: 101 units become a block of 100 and one
        // of 1.
        const uint32_t k = units - I2U(--i);
        InsertNode(p + U2B(units - k), int(k) - 1);
      }
      InsertNode(p, i);
    }
  }

  // Tries in turn to merge free blocks, split a larger one, and take space from the top of the
  // text area. A merge is costly, so 255 requests must first find no larger block before it runs
  // again. Returns 0 when all of this fails, and the callers then restart the model.
  uint32_t AllocUnitsRare(int index) {
    if (glueCount == 0) {
      glueCount = 255;
      GlueFreeBlocks();
      if (freeList[index]) return RemoveNode(index);
    }
    int i = index;
    do {
      if (++i == kIndexes) {
        --glueCount;
        const uint32_t bytes = U2B(I2U(index));
        if (unitsStart - text > bytes) {
          unitsStart -= bytes;
          return unitsStart;
        }
        return 0;
      }
    } while (!freeList[i]);
    const uint32_t p = RemoveNode(i);
    SplitBlock(p, i, index);
    return p;
  }

  // Requests are rounded up to their class. The order of sources (free list, gap, rare path)
  // decides when memory runs out, and so where the model restarts.
  uint32_t AllocUnits(uint32_t units) {
    const int index = U2I(units);
    if (freeList[index]) return RemoveNode(index);
    const uint32_t p = loUnit;
    const uint32_t bytes = U2B(I2U(index));
    if (hiUnit - loUnit >= bytes) {
      loUnit += bytes;
      return p;
    }
    return AllocUnitsRare(index);
  }

  uint32_t AllocContext() {
    // Both ends of the gap move by whole units, so a gap that is not empty has room for a context.
    if (hiUnit != loUnit) return hiUnit -= kUnit;
    if (freeList[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
  }

  // Makes room for one more unit. Going from 5 to 6 stays in the same block, while 4 to 5 moves to
  // another. On 0 the old block is still valid and still owned by the caller.
  uint32_t ExpandUnits(uint32_t old, uint32_t oldUnits) {
    const int i0 = U2I(oldUnits), i1 = U2I(oldUnits + 1);
    if (i0 == i1) return old;
    const uint32_t p = AllocUnits(oldUnits + 1);
    if (p) {
      std::memcpy(heap + p, heap + old, U2B(oldUnits));
      InsertNode(old, i0);
    }
    return p;
  }

  // Cannot fail, but may move the data when a block of the right class is free, so the caller must
  // store the returned offset.
  uint32_t ShrinkUnits(uint32_t old, uint32_t oldUnits, uint32_t newUnits) {
    const int i0 = U2I(oldUnits), i1 = U2I(newUnits);
    if (i0 == i1) return old;
    if (freeList[i1]) {
      const uint32_t p = RemoveNode(i1);
      std::memcpy(heap + p, heap + old, U2B(newUnits));
      InsertNode(old, i0);
      return p;
    }
    SplitBlock(old, i0, i1);
    return old;
  }

  void FreeUnits(uint32_t p, uint32_t units) { InsertNode(p, U2I(units)); }

  // ---- range decoder
  uint32_t low = 0, code = 0, range = 0;
  // Set by the symbol decoders for DecodeRange, which expects range to be already divided by the
  // total.
  uint32_t lowCount = 0, highCount = 0, scale = 0;
  BitInput* in = nullptr;

  void StartCoder() {
    low = code = 0;
    range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code = code << 8 | in->Get(8);
  }
  // False when the interval is spent (only on damaged data).
  bool CurrentCount(uint32_t& count) {
    // Divides range in place, so it must run exactly once per decoded interval. With range 1000,
    // scale 10 and code 250 above low, range becomes 100 and count 2.
    if (scale == 0 || (range /= scale) == 0) return false;
    count = (code - low) / range;
    return true;
  }
  uint32_t CurrentShiftCount(int shift) {
    range >>= shift;
    // The large value steers an empty interval into the escape branch, where range stays 0 and
    // Normalize marks the model broken.
    return range ? (code - low) / range : 0xFFFFFFFFu;
  }
  void DecodeRange() {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void Normalize() {
    // An empty interval never widens again: only damaged data gets here.
    if (range == 0) {
      broken = true;
      return;
    }
    for (;;) {
      // Below kTop the leading byte is settled and can be shifted out. A small range that still
      // straddles a leading-byte boundary is cut to end on it: low 0x00FFF000 with range 0x2000
      // gets range 0x1000.
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) break;
        range = (0u - low) & (kBot - 1);
      }
      code = code << 8 | in->Get(8);
      range <<= 8;
      low <<= 8;
    }
  }

  // ---- model
  See2 see2[25][16];
  See2 dummySee2;
  // Probability, out of kBinScale, that a one-symbol context yields its symbol; the row is the
  // symbol's frequency less one.
  uint16_t binSumm[128][64] = {};
  // minContext is where decoding stands and maxContext the longest context for this position;
  // UpdateModel adds the new symbol to the contexts from maxContext down to, but not including,
  // minContext.
  uint32_t minContext = 0, maxContext = 0, foundState = 0;
  int numMasked = 0, initEsc = 0, orderFall = 0, maxOrder = 0, runLength = 0, initRL = 0;
  int prevSuccess = 0, hiBitsFlag = 0;
  uint8_t escCount = 0;
  // A symbol is masked when its entry equals escCount, so raising escCount unmasks all symbols
  // without clearing the table.
  uint8_t charMask[256] = {};
  bool started = false;
  bool broken = false;

  void RestartModel() {
    std::memset(charMask, 0, sizeof charMask);
    InitAllocator();
    // Negative at the start, for example -7 for order 6; the sign selects half of the columns in
    // binSumm.
    initRL = -(maxOrder < 12 ? maxOrder : 12) - 1;
    minContext = maxContext = AllocContext();
    SetSuffix(minContext, 0);
    orderFall = maxOrder;
    SetNumStats(minContext, 256);
    // One for each of the 256 symbols and one for the escape.
    SetSummFreq(minContext, 257);
    foundState = AllocUnits(256 / 2);
    SetStats(minContext, foundState);
    for (uint32_t i = 0; i < 256; ++i) Write(foundState + 6 * i, {uint8_t(i), 1, 0});
    runLength = initRL;
    prevSuccess = 0;
    // Rows for higher frequencies start with likelier hits: with k = 0, row 0 gets 16384 - 15581 /
    // 2 = 8594. The same eight values repeat through the 64 columns.
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 8; ++k)
        for (int m = 0; m < 64; m += 8) binSumm[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < 25; ++i)
      for (int k = 0; k < 16; ++k) see2[i][k].Init(5 * i + 10);
  }

  void StartModel(int order) {
    escCount = 1;
    maxOrder = order;
    RestartModel();
    // With shift at kPeriodBits, Update leaves this estimator's shift and count alone. It serves
    // contexts that hold all 256 symbols.
    dummySee2.shift = kPeriodBits;
    dummySee2.summ = 0;
    dummySee2.count = 64;
  }

  void ClearMask() {
    escCount = 1;
    std::memset(charMask, 0, sizeof charMask);
  }

  // Offsets up to text, 0 included, are raw text or null rather than contexts; the upper bound
  // leaves room for a whole unit.
  bool IsContext(uint32_t c) const { return c > text && c <= heapEnd - kUnit; }

  // The state of symbol in context c, 0 when it has none.
  uint32_t FindState(uint32_t c, uint8_t symbol) {
    uint32_t p = Stats(c);
    const uint32_t n = NumStats(c);
    for (uint32_t i = 0; i < n; ++i, p += 6)
      if (heap[p] == symbol) return p;
    return 0;
  }

  // Halves the frequencies of a context once one has passed kMaxFreq. The found state moves to the
  // front, the list is sorted again while it is halved, and states that reach 0 are dropped.
  // foundState must lie in c, and is set again because its state may move.
  void Rescale(uint32_t c) {
    const uint32_t oldNs = NumStats(c);
    int i = int(oldNs) - 1;
    const uint32_t stats = Stats(c);
    for (uint32_t p = foundState; p != stats; p -= 6) Swap(p, p - 6);
    Freq(stats) = uint8_t(Freq(stats) + 4);
    SetSummFreq(c, SummFreq(c) + 4);
    int escFreq = int(SummFreq(c)) - Freq(stats);
    // Rounds up below the full order, so a frequency of 1 stays 1; at full order it becomes 0 and
    // the symbol is removed.
    const int adder = orderFall != 0;
    uint32_t p = stats;
    Freq(p) = uint8_t((Freq(p) + adder) >> 1);
    int summ = Freq(p);
    do {
      // What remains of SummFreq after subtracting each old frequency is the escape's share.
      p += 6;
      escFreq -= Freq(p);
      Freq(p) = uint8_t((Freq(p) + adder) >> 1);
      summ += Freq(p);
      if (Freq(p) > Freq(p - 6)) {
        const State tmp = Read(p);
        uint32_t p1 = p;
        do {
          std::memmove(heap + p1, heap + p1 - 6, 6);
          p1 -= 6;
        } while (p1 != stats && tmp.freq > Freq(p1 - 6));
        Write(p1, tmp);
      }
    } while (--i);
    // Sorting has put the zeros last. i is 0 after the loop above and now counts the dropped
    // states.
    if (Freq(p) == 0) {
      do {
        ++i;
        p -= 6;
      } while (Freq(p) == 0);
      escFreq += i;
      SetNumStats(c, NumStats(c) - uint32_t(i));
      if (NumStats(c) == 1) {
        State tmp = Read(stats);
        // One state is left, so the context returns to the form without a list. Its frequency is
        // halved along with the escape: 60 with an escape of 5 becomes 30 with 2, then 15 with 1.
        do {
          tmp.freq = uint8_t(tmp.freq - (tmp.freq >> 1));
          escFreq >>= 1;
        } while (escFreq > 1);
        FreeUnits(stats, (oldNs + 1) >> 1);
        foundState = OneState(c);
        Write(foundState, tmp);
        return;
      }
    }
    escFreq -= escFreq >> 1;
    SetSummFreq(c, uint32_t(summ + escFreq));
    const uint32_t n0 = (oldNs + 1) >> 1, n1 = (NumStats(c) + 1) >> 1;
    if (n0 != n1) SetStats(c, ShrinkUnits(stats, n0, n1));
    foundState = Stats(c);
  }

  uint32_t CreateChild(uint32_t parent, uint32_t state, const State& first) {
    const uint32_t c = AllocContext();
    if (!c) return 0;
    SetNumStats(c, 1);
    Write(OneState(c), first);
    SetSuffix(c, parent);
    SetSucc(state, c);
    return c;
  }

  // Turns a successor that is still a text offset into real contexts. It follows the suffixes,
  // collecting states that share this offset, until one already leads to a context or the root is
  // reached, then adds a child for each collected state. p1 is the state in the first suffix when
  // the caller has already found it. Returns 0 on failure.
  uint32_t CreateSuccessors(bool skip, uint32_t p1) {
    uint32_t pc = minContext;
    const uint32_t upBranch = Succ(foundState);
    uint32_t ps[kMaxOrder];
    int n = 0;
    if (!skip) ps[n++] = foundState;
    if (skip || Suffix(pc)) {
      bool first = true;
      for (;;) {
        uint32_t p;
        pc = Suffix(pc);
        if (!pc) return 0;
        if (first && p1) {
          p = p1;
        } else if (NumStats(pc) != 1) {
          p = FindState(pc, Sym(foundState));
          if (!p) return 0;
        } else {
          p = OneState(pc);
        }
        first = false;
        if (Succ(p) != upBranch) {
          pc = Succ(p);
          break;
        }
        if (n >= kMaxOrder) return 0;
        ps[n++] = p;
        if (!Suffix(pc)) break;
      }
    }
    if (n == 0) return pc;
    // Each new context starts with the byte that followed in the text, and its successor is the
    // next text offset.
    State up{heap[upBranch], 0, upBranch + 1};
    if (NumStats(pc) != 1) {
      if (pc <= text) return 0;
      const uint32_t p = FindState(pc, up.symbol);
      if (!p) return 0;
      // Estimates the first frequency from the parent: cf 5 against s0 20 gives 2, and cf 10
      // against s0 10 gives 1 + 49 / 20 = 3.
      const uint32_t cf = Freq(p) - 1u;
      const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
      up.freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    } else {
      up.freq = Freq(OneState(pc));
    }
    // States were collected from longest to shortest, so taking them from the end gives each child
    // its shorter context as suffix.
    do {
      pc = CreateChild(pc, ps[--n], up);
      if (!pc) return 0;
    } while (n);
    return pc;
  }

  void UpdateModel() {
    const State fs = Read(foundState);
    State found = fs;
    uint32_t p = 0;
    uint32_t pc = 0;
    // A symbol still rare here is also strengthened in the next shorter context; p keeps that
    // state for CreateSuccessors.
    if (fs.freq < kMaxFreq / 4 && (pc = Suffix(minContext)) != 0) {
      if (NumStats(pc) != 1) {
        p = Stats(pc);
        if (Sym(p) != fs.symbol) {
          p = FindState(pc, fs.symbol);
          if (!p) {
            broken = true;
            return;
          }
          if (Freq(p) >= Freq(p - 6)) {
            Swap(p, p - 6);
            p -= 6;
          }
        }
        if (Freq(p) < kMaxFreq - 9) {
          Freq(p) = uint8_t(Freq(p) + 2);
          SetSummFreq(pc, SummFreq(pc) + 2);
        }
      } else {
        p = OneState(pc);
        Freq(p) = uint8_t(Freq(p) + (Freq(p) < 32));
      }
    }
    // At full order DecodeChar comes here only when the successor is not yet a context, so no
    // symbol is added, just the missing contexts.
    if (orderFall == 0) {
      const uint32_t s = CreateSuccessors(true, p);
      minContext = maxContext = s;
      SetSucc(foundState, s);
      if (!s) Restart();
      return;
    }
    heap[text++] = fs.symbol;
    uint32_t successor = text;
    if (text >= unitsStart) return Restart();
    if (found.successor) {
      if (found.successor <= text) {
        found.successor = CreateSuccessors(false, p);
        if (!found.successor) return Restart();
      }
      // Back at full order, new states can point straight to the context, and the byte just stored
      // is dropped from the text again if any are to be added.
      if (--orderFall == 0) {
        successor = found.successor;
        text -= (maxContext != minContext);
      }
    } else {
      SetSucc(foundState, successor);
      found.successor = minContext;
    }
    const uint32_t ns = NumStats(minContext);
    const uint32_t s0 = SummFreq(minContext) - ns - (fs.freq - 1u);
    for (pc = maxContext; pc != minContext; pc = Suffix(pc)) {
      uint32_t ns1 = NumStats(pc);
      if (ns1 != 1) {
        // A unit holds two states, so an even count is full: 4 symbols fill 2 units and the fifth
        // needs a third.
        if ((ns1 & 1) == 0) {
          const uint32_t stats = ExpandUnits(Stats(pc), ns1 >> 1);
          if (!stats) return Restart();
          SetStats(pc, stats);
        }
        const uint32_t summ = SummFreq(pc);
        SetSummFreq(pc, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
      } else {
        p = AllocUnits(1);
        if (!p) return Restart();
        // Copied out before SetStats, which overwrites the lone state.
        Write(p, Read(OneState(pc)));
        SetStats(pc, p);
        if (Freq(p) < kMaxFreq / 4 - 1) Freq(p) = uint8_t(Freq(p) * 2);
        else Freq(p) = kMaxFreq - 4;
        SetSummFreq(pc, Freq(p) + initEsc + (ns > 3));
      }
      // Scales the symbol's frequency in minContext to this one. With fs.freq 5, s0 20 and
      // SummFreq 10, cf is 160 and sf 30, which gives frequency 3 and SummFreq 13.
      uint32_t cf = 2u * fs.freq * (SummFreq(pc) + 6);
      const uint32_t sf = s0 + SummFreq(pc);
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        SetSummFreq(pc, SummFreq(pc) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        SetSummFreq(pc, SummFreq(pc) + cf);
      }
      p = Stats(pc) + 6 * ns1;
      Write(p, {fs.symbol, uint8_t(cf), successor});
      SetNumStats(pc, ++ns1);
    }
    maxContext = minContext = found.successor;
  }

  void Restart() {
    RestartModel();
    // Tells DecodeChar to clear the mask and set escCount to 1 again.
    escCount = 0;
  }

  bool DecodeBinSymbol(uint32_t c) {
    const uint32_t rs = OneState(c);
    const uint32_t suffix = Suffix(c);
    if (!suffix) return false;
    hiBitsFlag = T().hb2Flag[foundState ? Sym(foundState) : 0];
    const int freq = Freq(rs) ? Freq(rs) : 1;
    // The column adds flags of 1, 2 to 6, 8, 16 and 32, so it stays below 64.
    uint16_t& bs = binSumm[(freq - 1) & 127][prevSuccess + T().ns2BinIndex[(NumStats(suffix) - 1) & 255] +
                                             hiBitsFlag + 2 * T().hb2Flag[Sym(rs)] + ((runLength >> 26) & 0x20)];
    // A hit moves the probability up by 128 - mean and a miss down by mean: from 8594 the mean is
    // 67, giving 8655 or 8527.
    const uint32_t mean = (uint32_t(bs) + (1u << (kPeriodBits - 2))) >> kPeriodBits;
    if (CurrentShiftCount(kTotBits) < bs) {
      foundState = rs;
      Freq(rs) = uint8_t(Freq(rs) + (Freq(rs) < 128));
      lowCount = 0;
      // Taken before the next line changes bs, which is a reference into binSumm.
      highCount = bs;
      bs = uint16_t(bs + kInterval - mean);
      prevSuccess = 1;
      ++runLength;
    } else {
      lowCount = bs;
      bs = uint16_t(bs - mean);
      highCount = kBinScale;
      initEsc = kExpEscape[bs >> 10];
      numMasked = 1;
      charMask[Sym(rs)] = escCount;
      prevSuccess = 0;
      foundState = 0;
    }
    return true;
  }

  // p must not be the first state, since the one before it is read. A state that overtakes its
  // neighbour moves up one place.
  void Update1(uint32_t c, uint32_t p) {
    foundState = p;
    Freq(p) = uint8_t(Freq(p) + 4);
    SetSummFreq(c, SummFreq(c) + 4);
    if (Freq(p) > Freq(p - 6)) {
      Swap(p, p - 6);
      foundState = p -= 6;
      if (Freq(p) > kMaxFreq) Rescale(c);
    }
  }

  bool DecodeSymbol1(uint32_t c) {
    scale = SummFreq(c);
    uint32_t p = Stats(c);
    uint32_t count;
    if (!CurrentCount(count) || count >= scale) return false;
    uint32_t hiCnt = Freq(p);
    if (count < hiCnt) {
      highCount = hiCnt;
      prevSuccess = 2 * hiCnt > scale;
      runLength += prevSuccess;
      foundState = p;
      hiCnt += 4;
      Freq(p) = uint8_t(hiCnt);
      SetSummFreq(c, SummFreq(c) + 4);
      if (hiCnt > kMaxFreq) Rescale(c);
      lowCount = 0;
      return true;
    }
    // Until here foundState is still the previous symbol's state; an escape needs its high bits
    // for hiBitsFlag.
    if (!foundState) return false;
    prevSuccess = 0;
    int i = int(NumStats(c)) - 1;
    while ((hiCnt += Freq(p += 6)) <= count) {
      if (--i == 0) {
        hiBitsFlag = T().hb2Flag[Sym(foundState)];
        lowCount = hiCnt;
        charMask[Sym(p)] = escCount;
        numMasked = int(NumStats(c));
        i = numMasked - 1;
        foundState = 0;
        do {
          charMask[Sym(p -= 6)] = escCount;
        } while (--i);
        highCount = scale;
        return true;
      }
    }
    highCount = hiCnt;
    lowCount = hiCnt - Freq(p);
    Update1(c, p);
    return true;
  }

  See2* MakeEscFreq2(uint32_t c, int diff) {
    const int ns = int(NumStats(c));
    if (ns != 256) {
      const uint32_t suffix = Suffix(c);
      if (!suffix) return nullptr;
      // The four flags add up to at most 15, the last column.
      See2* see = &see2[T().ns2Index[(diff - 1) & 255]]
                      [(diff < int(NumStats(suffix)) - ns) + 2 * (int(SummFreq(c)) < 11 * ns) +
                       4 * (numMasked > diff) + hiBitsFlag];
      scale = see->Mean();
      return see;
    }
    scale = 1;
    return &dummySee2;
  }

  void Update2(uint32_t c, uint32_t p) {
    foundState = p;
    Freq(p) = uint8_t(Freq(p) + 4);
    SetSummFreq(c, SummFreq(c) + 4);
    if (Freq(p) > kMaxFreq) Rescale(c);
    // Unmasks everything at once; when the counter wraps to 0, DecodeChar clears the table.
    ++escCount;
    runLength = initRL;
  }

  bool DecodeSymbol2(uint32_t c) {
    int i = int(NumStats(c)) - numMasked;
    if (i <= 0) return false;
    See2* see = MakeEscFreq2(c, i);
    if (!see) return false;
    uint32_t ps[256];
    int n = 0;
    uint32_t p = Stats(c) - 6;
    const uint32_t end = Stats(c) + 6 * NumStats(c);
    uint32_t hiCnt = 0;
    do {
      do {
        p += 6;
        // Reached when fewer symbols are unmasked than the counts promise.
        if (p >= end) return false;
      } while (charMask[Sym(p)] == escCount);
      hiCnt += Freq(p);
      ps[n++] = p;
    } while (--i);
    // The escape takes the top of the scale: with an escape of 3 and unmasked frequencies 2 and 5,
    // counts 0 to 1 and 2 to 6 are symbols and 7 to 9 escape.
    scale += hiCnt;
    uint32_t count;
    if (!CurrentCount(count) || count >= scale) return false;
    if (count < hiCnt) {
      int k = 0;
      p = ps[0];
      hiCnt = 0;
      while ((hiCnt += Freq(p)) <= count) p = ps[++k];
      highCount = hiCnt;
      lowCount = hiCnt - Freq(p);
      see->Update();
      Update2(c, p);
    } else {
      lowCount = hiCnt;
      highCount = scale;
      for (int k = 0; k < n; ++k) charMask[Sym(ps[k])] = escCount;
      see->summ = uint16_t(see->summ + scale);
      numMasked = int(NumStats(c));
    }
    return true;
  }

  int DecodeChar() {
    if (!IsContext(minContext)) return -1;
    if (NumStats(minContext) != 1) {
      const uint32_t stats = Stats(minContext);
      if (stats <= text || stats + 6 * NumStats(minContext) > heapEnd) return -1;
      if (!DecodeSymbol1(minContext)) return -1;
    } else if (!DecodeBinSymbol(minContext)) {
      return -1;
    }
    DecodeRange();
    while (!foundState) {
      Normalize();
      do {
        ++orderFall;
        minContext = Suffix(minContext);
        // Also ends an escape from the root, whose suffix is 0.
        if (!IsContext(minContext)) return -1;
      } while (int(NumStats(minContext)) == numMasked);
      if (!DecodeSymbol2(minContext)) return -1;
      DecodeRange();
    }
    // Read before UpdateModel, which can move the state or restart the model.
    const int symbol = Sym(foundState);
    // The next context already exists at full order, so the tree need not grow.
    if (orderFall == 0 && Succ(foundState) > text) {
      minContext = maxContext = Succ(foundState);
    } else {
      UpdateModel();
      if (broken) return -1;
      if (escCount == 0) ClearMask();
    }
    Normalize();
    return broken ? -1 : symbol;
  }
};

// The model is made when the first PPMd block appears: most entries never need it.
PpmdH::PpmdH() = default;
PpmdH::~PpmdH() = default;

// The heap is kept, so a later Start that asks for the same size can reuse it.
void PpmdH::Reset() {
  if (!model_) return;
  model_->started = false;
  model_->broken = false;
}

bool PpmdH::Start(BitInput& input, int& escape) {
  if (!model_) model_ = std::make_unique<Model>();
  Model& m = *model_;
  m.in = &input;
  uint32_t flags = input.Get(8);
  const bool reset = (flags & 0x20) != 0;
  uint32_t megabytes = 0;
  // A stored byte of 0 means 1 MiB and 255 means 256 MiB.
  if (reset) megabytes = input.Get(8) + 1;
  else if (!m.started) return false;
  if (flags & 0x40) escape = int(input.Get(8));
  m.StartCoder();
  if (reset) {
    int order = int(flags & 0x1F) + 1;
    // Orders above 16 go in steps of 3: a stored 31 gives 32, then 16 + 16 * 3 = 64, which is
    // kMaxOrder.
    if (order > 16) order = 16 + (order - 16) * 3;
    m.started = false;
    m.broken = false;
    if (order == 1 || !m.Allocate(megabytes)) return false;
    m.StartModel(order);
    m.started = true;
  }
  return m.started && !m.broken;
}

int PpmdH::DecodeChar(BitInput& input) {
  if (!model_) return -1;
  Model& m = *model_;
  if (!m.started || m.broken) return -1;
  m.in = &input;
  const int c = m.DecodeChar();
  if (c < 0) m.broken = true;
  return c;
}

}  // namespace datastore::rar
