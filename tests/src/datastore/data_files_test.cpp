#include "datastore/data_files.h"

#include <gtest/gtest.h>

#include <set>

#include "datastore/archive_constants.h"
#include "datastore/archive_walk.h"
#include "datastore/decompressor.h"
#include "datastore/errors.h"
#include "datastore/rar_writer.h"
#include "support/rar_fixtures.h"

namespace {

using datastore::RarEntry;
using datastore::RarWriter;
using testsupport::Bytes;
using testsupport::TempDir;
using testsupport::ThrownMessage;

// Packs the archive onto a stand-in player and reads it into table.
std::optional<std::string> Load(const std::vector<uint8_t>& archive, DataFiles& table) {
  // The folder lasts only as long as this call, so whatever a test checks afterwards has to come
  // from the table and not from the file.
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::PackedPlayer(archive));
  return ThrownMessage([&] { table.ReadArchive("", dir / "player"); });
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

RarEntry Stored(const std::string& name, uint32_t size) {
  // Both sizes are set alike because a stored entry whose sizes differ is refused as corrupt. Only
  // the header is described here: the caller must add exactly size bytes with AddRaw, or the walk
  // looks for the next block in the wrong place.
  RarEntry entry;
  entry.name = name;
  entry.packSize = entry.unpSize = size;
  return entry;
}

TEST(DataFiles, FindsFilesByNormalisedNameAndTakesThemOnce) {
  RarWriter writer;
  writer.AddFile("Textures.BIN", Bytes("texture list"));
  writer.AddFile("Data/Scene1.SCN", Bytes("scene"));
  writer.AddFile("empty.txt", {});
  writer.AddFile("DUP.txt", Bytes("first"));
  // Same name as the entry before once the case is folded, so the table keeps one entry and the
  // later bytes win.
  writer.AddFile("dup.TXT", Bytes("second"));
  DataFiles table;
  ASSERT_EQ(Load(writer.Finish(), table), std::nullopt);

  std::vector<std::string> names;
  for (const auto& [name, bytes] : table.files()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"data\\scene1.scn", "dup.txt", "empty.txt", "textures.bin"}));

  std::vector<uint8_t> bytes = Bytes("old");
  // Reading turns the slash of a stored name into a backslash, but Take only folds case, so a
  // lookup with a forward slash misses. A miss must also leave the caller's buffer alone, hence
  // the "old" put in beforehand.
  EXPECT_FALSE(table.Take("data/scene1.scn", bytes));
  EXPECT_EQ(Text(bytes), "old");
  EXPECT_TRUE(table.Take("Data\\Scene1.SCN", bytes));
  EXPECT_EQ(Text(bytes), "scene");
  EXPECT_TRUE(table.Take("textures.BIN", bytes));
  EXPECT_EQ(Text(bytes), "texture list");
  // A second take finds the entry, now without bytes.
  EXPECT_TRUE(table.Take("Textures.bin", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(table.Take("dup.txt", bytes));
  EXPECT_EQ(Text(bytes), "second");
  // Filled first so that the two outcomes can be told apart: an empty file is found and empties
  // the buffer, while a miss would leave "keep" in it.
  bytes = Bytes("keep");
  EXPECT_TRUE(table.Take("empty.txt", bytes));
  EXPECT_TRUE(bytes.empty());

  table.Clear();
  bytes = Bytes("keep");
  EXPECT_FALSE(table.Take("textures.bin", bytes));
  EXPECT_FALSE(table.Take("", bytes));
  EXPECT_EQ(Text(bytes), "keep");
}

TEST(DataFiles, HandlesSubBlocksSkippedBlocksAndOptionalFields) {
  RarWriter writer;
  // Sub-block names are used as stored.
  RarEntry sub = Stored("CMT/X", 3);
  sub.type = datastore::kNewSubHead;
  writer.AddHeader(sub);
  writer.AddRaw(Bytes("abc"));
  // Old-style blocks are passed over, and unknown long blocks with their ADD_SIZE bytes.
  writer.AddBlock(0x75, 0, Bytes("comment"));
  // Little-endian 5, the length of "12345" below; the walk must add it to the header's size to
  // land on the next block.
  const uint8_t addSize[] = {5, 0, 0, 0};
  writer.AddBlock(0x77, 0x8000, addSize);
  writer.AddRaw(Bytes("12345"));
  writer.AddBlock(0x7C, 0, Bytes("xy"));
  // High sizes, a name cut at its zero byte, salt and extended-time bytes in the header.
  RarEntry large = Stored(std::string("Big.bin\0ignored", 15), 4);
  // 0x400 announces the salt and 0x1000 the extended time, whose bytes follow the name in extra.
  large.flags = datastore::kFileLarge | 0x400 | 0x1000;
  large.extra = Bytes("SALTSALT\x00\xF0mtim");
  writer.AddHeader(large);
  writer.AddRaw(Bytes("DATA"));
  RarEntry longName = Stored(std::string(1500, 'N'), 1);
  writer.AddHeader(longName);
  writer.AddRaw(Bytes("L"));

  DataFiles table;
  ASSERT_EQ(Load(writer.Finish(), table), std::nullopt);
  std::vector<uint8_t> out;
  // Sub-block names keep their case, which Take's lower-cased lookup never matches.
  ASSERT_EQ(table.files().count("CMT/X"), 1u);
  EXPECT_EQ(Text(table.files().at("CMT/X")), "abc");
  EXPECT_FALSE(table.Take("CMT/X", out));
  EXPECT_TRUE(table.Take("big.bin", out));
  EXPECT_EQ(Text(out), "DATA");
  // The 1500-character name is kept as its first 1023 characters, in lower case.
  EXPECT_TRUE(table.Take(std::string(1023, 'n'), out));
  EXPECT_EQ(Text(out), "L");
  // The sub-block, big.bin and the long name; the 0x75, 0x77 and 0x7C blocks must leave no entry.
  EXPECT_EQ(table.files().size(), 3u);
}

// An archive whose one file header is changed by edit.
std::vector<uint8_t> WithEntry(const std::function<void(RarEntry&)>& edit, uint16_t mainFlags = 0) {
  RarWriter writer(mainFlags);
  writer.AddFile("first.txt", Bytes("first"));
  RarEntry entry = Stored("second.txt", 6);
  // Only the header changes: the six bytes of "second" are written whatever the edit says, so an
  // edited size no longer matches the data behind it.
  edit(entry);
  writer.AddHeader(entry);
  writer.AddRaw(Bytes("second"));
  return writer.Finish();
}

TEST(DataFiles, RefusesBadArchivesWithTheirMessages) {
  const char* corrupt = "Data file is corrupt";
  const char* settings = "Unsupported archive settings";
  const char* method = "Unsupported compression method";
  const auto good = WithEntry([](RarEntry&) {});

  // Cutting 10 bytes from the end takes the 7-byte end block and the last three bytes of "second".
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + keep); };
  // Changes a finished byte without rewriting the block's HEAD_CRC, unlike an edit made through
  // WithEntry before the header is written.
  auto patched = [&](size_t at, uint8_t value) {
    auto bytes = good;
    bytes.at(at) = value;
    return bytes;
  };
  const auto blocks = testsupport::SplitRarBlocks(good);
  // Main header, first.txt, second.txt and end block, so index 2 is the entry the patches aim at.
  // Within it, offset 5 is the header size and 7 + 19 = 26 the low byte of the name length, 10
  // before the patch.
  ASSERT_EQ(blocks.size(), 4u);
  const size_t second = blocks[2].offset;

  RarWriter twoMains;
  // The writer has already put out its own main header, so this one is the second.
  twoMains.AddBlock(datastore::kMainHead, 0, std::vector<uint8_t>(6));
  // Taken with Bytes() and not Finish(), which would add the end block.
  RarWriter endless;
  endless.AddFile("a", Bytes("a"));

  // In the wrapping case 0xFFFFFFF0 plus a position of 16 or more would come back near zero in 32
  // bits and seem to lie inside the file. Its method is 0x33 so that the unequal sizes are not
  // refused first as a stored entry's.
  const struct {
    const char* what;
    std::vector<uint8_t> archive;
    const char* message;
  } cases[] = {
      {"empty archive", {}, corrupt},
      {"wrong marker", patched(6, 0x01), corrupt},
      {"first block not a main header", patched(9, datastore::kFileHead), corrupt},
      {"multi-volume", WithEntry([](RarEntry&) {}, 0x01), settings},
      {"locked", WithEntry([](RarEntry&) {}, 0x04), settings},
      {"encrypted headers", WithEntry([](RarEntry&) {}, 0x80), settings},
      {"continued from previous volume", WithEntry([](RarEntry& e) { e.flags = 0x01; }), settings},
      {"continued in next volume", WithEntry([](RarEntry& e) { e.flags = 0x02; }), settings},
      {"encrypted file", WithEntry([](RarEntry& e) { e.flags = 0x04; }), settings},
      {"unpack version 20", WithEntry([](RarEntry& e) { e.unpVer = 20; }), method},
      {"unpack version 20, compressed", WithEntry([](RarEntry& e) { e.unpVer = 20; e.method = 0x33; }), method},
      {"stored sizes differ", WithEntry([](RarEntry& e) { e.unpSize = 5; }), corrupt},
      {"second main header", twoMains.Finish(), corrupt},
      {"truncated in packed data", cut(good.size() - 10), corrupt},
      {"header runs past the end", cut(second + 20), corrupt},
      {"no end block", endless.Bytes(), corrupt},
      {"packed size larger than the file", WithEntry([](RarEntry& e) { e.packSize = e.unpSize = 1u << 30; }), corrupt},
      {"packed size wraps 32 bits", WithEntry([](RarEntry& e) { e.packSize = 0xFFFFFFF0u; e.method = 0x33; }), corrupt},
      {"header size below 7", patched(second + 5, 3), corrupt},
      {"name longer than the header", patched(second + 7 + 19, 200), corrupt},
      {"compressed data that is not", WithEntry([](RarEntry& e) { e.method = 0x33; }), corrupt},
      {"unknown method", WithEntry([](RarEntry& e) { e.method = 0x39; }), corrupt},
  };
  for (const auto& c : cases) {
    DataFiles table;
    EXPECT_EQ(Load(c.archive, table), c.message) << c.what;
    // A failed read leaves nothing a loader could take.
    EXPECT_TRUE(table.files().empty()) << c.what;
  }
}

// The table holds every file at once: an archive whose entries claim more than the total
// limit together is refused on the header that crosses it, before that entry is unpacked,
// whatever each entry claims alone.
TEST(DataFiles, TheUnpackedTotalIsCapped) {
  RarWriter writer;
  writer.AddFile("small.txt", Bytes("x"));
  RarEntry big;
  big.name = "big.bin";
  big.method = 0x33;
  big.packSize = 4;
  big.unpSize = datastore::kMaxUnpackedSize;  // allowed alone
  writer.AddHeader(big);
  // Not a valid stream: unpacking it would fail too, but with another cause.
  writer.AddRaw(Bytes("abcd"));
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::PackedPlayer(writer.Finish()));
  DataFiles table;
  // Load would return only the message, which all corrupt archives share; the typed catch gets at
  // the cause, which shows that the total was what refused it. The one byte of small.txt takes the
  // sum just past the limit.
  try {
    table.ReadArchive("", dir / "player");
    FAIL() << "loaded";
  } catch (const datastore::CorruptWithCause& error) {
    EXPECT_STREQ(error.what(), "Data file is corrupt");
    EXPECT_EQ(error.cause(), "its files unpack to more than 1024 MiB in all");
  } catch (...) {
    // The bare throw raises the exception being handled again, so ThrownMessage can extract its
    // text; it works only inside a catch block.
    FAIL() << "another error: " << ThrownMessage([] { throw; }).value_or("");
  }
  EXPECT_TRUE(table.files().empty());
}

// Each fault alone has its own message, so an entry with both shows which check runs first.
TEST(DataFiles, FlagsAreCheckedBeforeTheUnpackVersion) {
  DataFiles table;
  EXPECT_EQ(Load(WithEntry([](RarEntry& e) { e.flags = 0x04; e.unpVer = 20; }), table),
            "Unsupported archive settings");
}

}  // namespace

namespace {

// Every single-byte damage of a small archive ends in success or one of the three
// messages: never a crash, a hang or another error.
TEST(DataFiles, SurvivesEveryOneByteDamage) {
  RarWriter writer;
  writer.AddFile("a.txt", Bytes("alpha"));
  const uint8_t addSize[] = {3, 0, 0, 0};
  writer.AddBlock(0x77, 0x8000, addSize);
  writer.AddRaw(Bytes("xyz"));
  RarEntry large = Stored("Dir/B.bin", 4);
  large.flags = datastore::kFileLarge | 0x1000;
  large.extra = Bytes("tt");
  writer.AddHeader(large);
  writer.AddRaw(Bytes("beta"));
  const auto good = writer.Finish();

  const std::set<std::string> allowed = {"Data file is corrupt", "Unsupported archive settings",
                                         "Unsupported compression method"};
  for (size_t at = 0; at < good.size(); ++at) {
    // Zero, all ones and one flipped bit. Where the byte already holds the value nothing is
    // damaged and the load succeeds, one reason why success is accepted below.
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[at] ^ 0x10)}) {
      auto damaged = good;
      damaged[at] = value;
      DataFiles table;
      const auto error = Load(damaged, table);
      if (error) {
        EXPECT_EQ(allowed.count(*error), 1u) << "byte " << at << ": " << *error;
        EXPECT_TRUE(table.files().empty());
      }
    }
  }
}

}  // namespace
