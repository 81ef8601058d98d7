// Damaged compressed entries: every case ends in "Data file is corrupt" with an empty
// table, never in a crash, a hang or a read outside the data (the sanitizer build runs
// the same table).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "datastore/data_files.h"
#include "datastore/decompressor.h"
#include "datastore/file_source.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"

namespace {

using testsupport::RarBlock;
using testsupport::TempDir;
using testsupport::ThrownMessage;

constexpr const char* kCorrupt = "Data file is corrupt";

// One folder for the whole program: the tables below load over a thousand players.
const TempDir& Scratch() {
  static const TempDir dir;
  return dir;
}

// Removed before it is written again: rewriting a truncated file makes ext4 flush it to
// disk on close, which costs more than the decoding.
void WritePlayer(const std::filesystem::path& path, const std::vector<uint8_t>& archive) {
  std::filesystem::remove(path);
  testsupport::WriteBytes(path, testsupport::PackedPlayer(archive));
}

std::optional<std::string> Load(const std::vector<uint8_t>& archive, DataFiles& table) {
  const auto path = Scratch() / "player";
  WritePlayer(path, archive);
  return ThrownMessage([&] { table.ReadArchive("", path); });
}

// Loads and expects the corrupt-data refusal with nothing kept.
void ExpectCorrupt(const std::vector<uint8_t>& archive, const std::string& what) {
  DataFiles table;
  EXPECT_EQ(Load(archive, table), kCorrupt) << what;
  EXPECT_TRUE(table.files().empty()) << what;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A file header block with its fields edited and its HEAD_CRC rewritten.
std::vector<uint8_t> EditedBlock(const std::vector<uint8_t>& archive, const RarBlock& block,
                                 const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> bytes(archive.begin() + long(block.offset), archive.begin() + long(block.end));
  edit(bytes);
  const uint32_t crc = datastore::Crc32(bytes.data() + 2, block.headerSize - 2);
  bytes[0] = uint8_t(crc);
  bytes[1] = uint8_t(crc >> 8);
  return bytes;
}

// Field offsets within a file header block.
constexpr size_t kPackSizeAt = 7, kUnpSizeAt = 11;

// An archive of the given blocks of source (after its marker and main header).
std::vector<uint8_t> Assemble(const std::vector<uint8_t>& source, const std::vector<RarBlock>& blocks,
                              const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> archive(source.begin(), source.begin() + long(blocks[0].end));
  for (const auto& part : parts) archive.insert(archive.end(), part.begin(), part.end());
  const auto end = datastore::EndBlock();
  archive.insert(archive.end(), end.begin(), end.end());
  return archive;
}

std::vector<uint8_t> Whole(const std::vector<uint8_t>& source, const RarBlock& block) {
  return {source.begin() + long(block.offset), source.begin() + long(block.end)};
}

// The fixture entries the table damages: a PPMd entry, an LZ entry, a real solid pair
// and an executable with E8E9 and delta filters.
struct Material {
  std::vector<uint8_t> archive;  // marker, main header, entries, end block
  std::vector<RarBlock> entries;
  // Distance between damaged places in the packed data: every 97th byte, but in the
  // executable's 94 KB only every 485th under the sanitizer, where each of the
  // thousand cases that decode up to 204 KB costs tens of milliseconds.
  size_t step = 97;
};

std::optional<Material> SmallMaterial() {
  const auto shared = testsupport::SharedDir();
  if (!shared) return std::nullopt;
  const auto dir = *shared / "fixtures" / "rar";
  const auto best = testsupport::ReadBytes(dir / "test_read_format_rar_compress_best.rar");
  const auto normal = testsupport::ReadBytes(dir / "test_read_format_rar_compress_normal.rar");
  const auto solid = testsupport::ReadBytes(dir / "rar3-solid.rar");
  const auto bestBlocks = testsupport::SplitRarBlocks(best);
  const auto normalBlocks = testsupport::SplitRarBlocks(normal);
  const auto solidBlocks = testsupport::SplitRarBlocks(solid);
  Material m;
  m.archive = Assemble(best, bestBlocks,
                       {Whole(best, bestBlocks[1]), Whole(normal, normalBlocks[4]), Whole(solid, solidBlocks[1]),
                        Whole(solid, solidBlocks[2])});
  m.entries = testsupport::SplitRarBlocks(m.archive);
  m.entries.erase(m.entries.begin());
  m.entries.pop_back();
  return m;
}

std::optional<Material> FilterMaterial() {
  const auto shared = testsupport::SharedDir();
  if (!shared) return std::nullopt;
  Material m;
  m.archive = testsupport::ReadBytes(*shared / "fixtures/rar/test_read_format_rar_filter.rar");
  m.step = testsupport::kSanitizedBuild ? 5 * 97 : 97;
  m.entries = testsupport::SplitRarBlocks(m.archive);
  m.entries.erase(m.entries.begin());
  m.entries.pop_back();
  return m;
}

TEST(DamagedRar, MaterialIsWholeBeforeDamage) {
  for (auto material : {SmallMaterial(), FilterMaterial()}) {
    if (!material) GTEST_SKIP() << "../shared is absent";
    DataFiles table;
    EXPECT_EQ(Load(material->archive, table), std::nullopt);
    EXPECT_EQ(table.files().size(), material->entries.size());
  }
}

// The archive cut short at every 97th byte: the walk or the decoder notices.
TEST(DamagedRar, CutArchives) {
  for (auto material : {SmallMaterial(), FilterMaterial()}) {
    if (!material) GTEST_SKIP() << "../shared is absent";
    const auto& archive = material->archive;
    for (size_t cut = 97; cut < archive.size() - 7; cut += 97)
      ExpectCorrupt({archive.begin(), archive.begin() + long(cut)}, "cut at " + std::to_string(cut));
  }
}

// Each entry's packed data cut at every 97th byte (see Material::step), its header saying so: the decoder
// runs out of data before the declared output is complete.
TEST(DamagedRar, CutPackedData) {
  for (auto material : {SmallMaterial(), FilterMaterial()}) {
    if (!material) GTEST_SKIP() << "../shared is absent";
    const auto& archive = material->archive;
    const auto& entries = material->entries;
    for (size_t e = 0; e < entries.size(); ++e) {
      const RarBlock& entry = entries[e];
      const size_t packed = entry.end - entry.offset - entry.headerSize;
      for (size_t keep = 0; keep + 8 < packed; keep += material->step) {
        std::vector<std::vector<uint8_t>> parts;
        for (size_t i = 0; i < entries.size(); ++i) {
          auto block = Whole(archive, entries[i]);
          if (i == e) {
            block = EditedBlock(archive, entries[i], [&](auto& b) { Put32(b, kPackSizeAt, uint32_t(keep)); });
            block.resize(entry.headerSize + keep);
          }
          parts.push_back(block);
        }
        ExpectCorrupt(Assemble(archive, {testsupport::SplitRarBlocks(archive)[0]}, parts),
                      "entry " + std::to_string(e) + " keeps " + std::to_string(keep));
      }
    }
  }
}

// One bit flipped in every 97th byte of the packed data (see Material::step; its last bytes, where an end
// marker or the range coder's flush may go unread, excepted): the output changes and
// the CRC check, if nothing before it, refuses it.
TEST(DamagedRar, FlippedBits) {
  for (auto material : {SmallMaterial(), FilterMaterial()}) {
    if (!material) GTEST_SKIP() << "../shared is absent";
    const auto& entries = material->entries;
    unsigned bit = 0;
    for (const RarBlock& entry : entries) {
      for (size_t at = entry.offset + entry.headerSize; at + 8 < entry.end; at += material->step) {
        auto archive = material->archive;
        archive[at] ^= uint8_t(1u << (bit++ % 8));
        ExpectCorrupt(archive, "flip at " + std::to_string(at));
      }
    }
  }
}

// Headers that lie about sizes or the window.
TEST(DamagedRar, LyingHeaders) {
  for (auto material : {SmallMaterial(), FilterMaterial()}) {
    if (!material) GTEST_SKIP() << "../shared is absent";
    const auto& archive = material->archive;
    const auto& entries = material->entries;
    const auto head = testsupport::SplitRarBlocks(archive)[0];
    auto unpSizeOf = [&](const RarBlock& b) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | archive[b.offset + kUnpSizeAt + size_t(i)];
      return v;
    };
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&, const RarBlock&)>> edits[] = {
        {"one byte more", [&](auto& b, const RarBlock& e) { Put32(b, kUnpSizeAt, unpSizeOf(e) + 1); }},
        {"one byte less", [&](auto& b, const RarBlock& e) { Put32(b, kUnpSizeAt, unpSizeOf(e) - 1); }},
        {"4 GiB", [&](auto& b, const RarBlock&) { Put32(b, kUnpSizeAt, 0xFFFFFFFFu); }},
        {"packed size past the end", [&](auto& b, const RarBlock&) { Put32(b, kPackSizeAt, 0x7FFFFFFFu); }},
        {"folder window", [&](auto& b, const RarBlock&) { b[3] |= 0xE0; }},
        {"64 KiB window", [&](auto& b, const RarBlock&) { b[3] &= 0x1F; }},
    };
    for (const auto& [what, edit] : edits) {
      for (size_t e = 0; e < entries.size(); ++e) {
        // The small entries fit a 64 KiB window; the executable's 204 KB do not.
        if (std::string(what) == "64 KiB window" && unpSizeOf(entries[e]) < 0x10000) continue;
        std::vector<std::vector<uint8_t>> parts;
        for (size_t i = 0; i < entries.size(); ++i)
          parts.push_back(i == e ? EditedBlock(archive, entries[i], [&](auto& b) { edit(b, entries[i]); })
                                 : Whole(archive, entries[i]));
        ExpectCorrupt(Assemble(archive, {head}, parts), std::string(what) + ", entry " + std::to_string(e));
      }
    }
  }
}

// Packed data written bit by bit, most significant first, as RAR's decoder reads it.
class BitWriter {
 public:
  void Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  // A filter record's variable-length number (values below 256).
  void Number(uint32_t v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else {
      Put(1, 2);
      Put(v, 8);
    }
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

// An LZ block header whose literal table gives 2-bit codes to 'A' (00), end of block (01),
// filter (10) and the shortest-distance match (11); all other tables are empty.
void WriteSmallTables(BitWriter& w) {
  w.Put(0, 2);  // LZ, old lengths cleared
  // Code lengths of the 20 length symbols: 0 -> "0", 2 -> "10", 19 (zero run) -> "11".
  for (unsigned s = 0; s < 20; ++s) w.Put(s == 0 ? 1 : (s == 2 || s == 19) ? 2 : 0, 4);
  for (unsigned i = 0; i < 404; ++i) {
    const bool used = i == 'A' || i == 256 || i == 257 || i == 263;
    if (used) w.Put(0b10, 2);
    else w.Put(0b0, 1);
  }
}

// One compressed entry holding the given packed bytes.
std::vector<uint8_t> ArchiveOf(const std::vector<uint8_t>& packed, uint32_t unpSize) {
  datastore::RarWriter writer;
  datastore::RarEntry entry;
  entry.name = "crafted.bin";
  entry.method = 0x33;
  entry.flags = 0x20;  // 128 KiB window
  entry.packSize = uint32_t(packed.size());
  entry.unpSize = unpSize;
  writer.AddHeader(entry);
  writer.AddRaw(packed);
  return writer.Finish();
}

// Caps the address space at what the process uses plus 256 MiB, then loads the player.
std::string LoadWithCappedAddressSpace(const std::filesystem::path& path) {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
  const rlimit limit{cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  DataFiles table;
  try {
    table.ReadArchive("", path);
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "another exception";
  }
  return "loaded";
}

// A header may claim up to the accepted limit with a handful of packed bytes behind it: the
// claim must not be reserved before a byte is decoded. Checked in a child process whose
// address space is capped far below the claim (not under the sanitizer, whose shadow memory
// needs far more address space).
TEST(DamagedRar, ClaimedSizeIsNotReservedUpFront) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "the address-space cap needs the normal build";
  const auto path = Scratch() / "claim";
  WritePlayer(path, ArchiveOf({0x12, 0x34, 0x56, 0x78}, datastore::kMaxUnpackedSize));
  // _exit: the child must not run the destructors that remove the shared scratch folder.
  EXPECT_EXIT(_exit(LoadWithCappedAddressSpace(path) == kCorrupt ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Streams built by hand for what the fixtures cannot show: bad Huffman tables, matches
// and filters reaching outside the data, unknown filter programs, PPMd blocks that
// cannot start. The reason is checked too, so each case fails where it is meant to.
TEST(DamagedRar, CraftedStreams) {
  struct Case {
    const char* what;
    std::vector<uint8_t> packed;
    uint32_t unpSize;
    const char* reason;
  };
  std::vector<Case> cases;
  {
    BitWriter w;  // twenty 1-bit codes
    w.Put(0, 2);
    for (int s = 0; s < 20; ++s) w.Put(1, 4);
    cases.push_back({"over-full length code", w.bytes(), 10, "invalid Huffman table"});
  }
  {
    BitWriter w;  // every one of the 404 symbols given a 1-bit code
    w.Put(0, 2);
    for (unsigned s = 0; s < 20; ++s) w.Put(s == 1 ? 1 : 0, 4);
    for (int i = 0; i < 404; ++i) w.Put(0, 1);
    cases.push_back({"over-full literal table", w.bytes(), 10, "invalid Huffman table"});
  }
  {
    BitWriter w;  // lengths of a repeat before any length
    w.Put(0, 2);
    for (unsigned s = 0; s < 20; ++s) w.Put(s == 16 ? 1 : 0, 4);
    w.Put(0, 1);
    w.Put(0, 3);
    cases.push_back({"repeat of no length", w.bytes(), 10, "invalid Huffman table"});
  }
  {
    BitWriter w;  // 'A', then a match 4 bytes back
    WriteSmallTables(w);
    w.Put(0b00, 2);
    w.Put(0b11, 2);
    w.Put(0b11, 2);
    cases.push_back({"match before the data", w.bytes(), 10, "a match reaches before the start of the data"});
  }
  auto filter = [](uint32_t blockLength) {
    BitWriter w;
    WriteSmallTables(w);
    w.Put(0b00, 2);  // 'A'
    w.Put(0b10, 2);  // filter record follows
    BitWriter record;
    record.Number(0);  // filter number 0: a fresh table of programs
    record.Number(0);  // block starts at the current position
    record.Number(blockLength);
    record.Number(57);  // a program of E8E9's size, not its bytes
    for (int i = 0; i < 57; ++i) record.Put(0x5A, 8);
    const auto bytes = record.bytes();
    w.Put(0x80 | 0x20 | 6, 8);  // number and length given; record size in the next byte
    w.Put(uint32_t(bytes.size() - 7), 8);
    for (uint8_t b : bytes) w.Put(b, 8);
    for (int i = 0; i < 200; ++i) w.Put(0b00, 2);
    return w.bytes();
  };
  cases.push_back({"filter block past the entry", filter(100), 50, "a filter block outside the entry"});
  cases.push_back({"unknown filter program", filter(100), 150, "unknown filter program"});
  cases.push_back({"PPMd block with nothing to continue", {0x80 | 0x05, 0, 0, 0, 0, 0}, 10, "invalid PPMd block"});
  cases.push_back({"PPMd of order 1", {0x80 | 0x20, 0x00, 0, 0, 0, 0, 0}, 10, "invalid PPMd block"});

  for (const auto& c : cases) {
    ExpectCorrupt(ArchiveOf(c.packed, c.unpSize), c.what);
    // The same entry through the decompressor, for the reason.
    WritePlayer(Scratch() / "player", ArchiveOf(c.packed, c.unpSize));
    FileSource source(Scratch() / "player");
    datastore::Decompressor decompressor;
    std::vector<uint8_t> out;
    datastore::WalkArchive(source, source.archiveEnd(), [&](const datastore::EntryHeader& entry) {
      EXPECT_FALSE(decompressor.Unpack(source, entry, out)) << c.what;
      EXPECT_STREQ(decompressor.lastError(), c.reason) << c.what;
      EXPECT_TRUE(out.empty()) << c.what;
    });
  }
}

// Not damage: a compressed entry of no bytes at all is an empty file, also between the
// entries of a solid stream.
TEST(DamagedRar, EmptyCompressedEntryIsAnEmptyFile) {
  const auto shared = testsupport::SharedDir();
  if (!shared) GTEST_SKIP() << "../shared is absent";
  const auto solid = testsupport::ReadBytes(*shared / "fixtures/rar/rar3-solid.rar");
  const auto blocks = testsupport::SplitRarBlocks(solid);
  datastore::RarWriter writer;
  datastore::RarEntry empty;
  empty.name = "empty.txt";
  empty.method = 0x33;
  empty.flags = 0x10;
  writer.AddHeader(empty);
  const auto emptyBlock = writer.Bytes();
  const std::vector<uint8_t> emptyPart(emptyBlock.begin() + 20, emptyBlock.end());  // after marker and main header
  const auto archive = Assemble(solid, blocks, {Whole(solid, blocks[1]), emptyPart, Whole(solid, blocks[2])});
  DataFiles table;
  ASSERT_EQ(Load(archive, table), std::nullopt);
  ASSERT_EQ(table.files().size(), 3u);
  EXPECT_TRUE(table.files().at("empty.txt").empty());
  EXPECT_EQ(table.files().at("stest2.txt"), table.files().at("stest1.txt"));
}

}  // namespace
