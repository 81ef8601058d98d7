// The real RAR archives in ../shared/fixtures/rar, packed onto a player.
#include <gtest/gtest.h>

#include "datastore/data_files.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"
#include "support/sha256.h"

namespace {

using testsupport::TempDir;
using testsupport::Sha256;
using testsupport::ThrownMessage;

struct Expected {
  std::string name;
  size_t size;
  std::string sha256;
};

std::optional<std::filesystem::path> FixtureDir() {
  const auto shared = testsupport::SharedDir();
  if (!shared) return std::nullopt;
  return *shared / "fixtures" / "rar";
}

// Packs the archive onto a stand-in player and loads it.
std::optional<std::string> LoadPacked(const std::vector<uint8_t>& archive, DataFiles& table) {
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::PackedPlayer(archive));
  return ThrownMessage([&] { table.ReadArchive("", dir / "player"); });
}

void ExpectEntries(const DataFiles& table, const std::vector<Expected>& expected) {
  ASSERT_EQ(table.files().size(), expected.size());
  for (const auto& e : expected) {
    ASSERT_EQ(table.files().count(e.name), 1u) << e.name;
    const auto& bytes = table.files().at(e.name);
    EXPECT_EQ(bytes.size(), e.size) << e.name;
    EXPECT_EQ(Sha256(bytes), e.sha256) << e.name;
  }
}

TEST(Fixtures, RefusedArchivesGiveTheirMessages) {
  const auto dir = FixtureDir();
  if (!dir) GTEST_SKIP() << "../shared is absent";
  const std::pair<const char*, const char*> cases[] = {
      {"test_read_format_rar.rar", "Unsupported compression method"},
      {"test_read_format_rar4_solid_encrypted.rar", "Unsupported archive settings"},
      {"test_read_format_rar_compress_best.rar", "Unsupported compression method"},
      {"test_read_format_rar_compress_normal.rar", "Unsupported compression method"},
      {"test_read_format_rar_encryption_data.rar", "Unsupported archive settings"},
      {"test_read_format_rar_encryption_partially.rar", "Unsupported archive settings"},
      {"test_read_format_rar4_encrypted.rar", "Unsupported archive settings"},
      {"test_read_format_rar_encryption_header.rar", "Unsupported archive settings"},
      {"test_read_format_rar_multivolume.part0001.rar", "Unsupported archive settings"},
      {"test_read_format_rar_unicode.rar", "Unsupported compression method"},
      {"test_read_format_rar_windows.rar", "Unsupported compression method"},
      // Its compressed comment sub-block decodes; the stored file after it is refused.
      {"test_read_format_rar_subblock.rar", "Unsupported compression method"},
      {"test_read_format_rar5_stored.rar", "Data file is corrupt"},
  };
  for (const auto& [name, message] : cases) {
    DataFiles table;
    EXPECT_EQ(LoadPacked(testsupport::ReadBytes(*dir / name), table), message) << name;
    EXPECT_TRUE(table.files().empty()) << name;
  }
}

// Compressed single-file archives: E8 filters, several LZ blocks past a 4 MiB window
// (Debian 12's libarchive writes wrong bytes there), PPMd blocks switching with LZ ones.
TEST(Fixtures, CompressedArchivesUnpackToTheirReferenceContent) {
  const auto dir = FixtureDir();
  if (!dir) GTEST_SKIP() << "../shared is absent";
  const std::pair<const char*, Expected> cases[] = {
      {"test_read_format_rar_filter.rar",
       {"bsdcat.exe", 204288, "a961532b3a196e0b2c0126ad6f35d511c9fdfeadacbe78a1b15dc221251ad9a2"}},
      {"test_read_format_rar_multi_lzss_blocks.rar",
       {"multi_lzss_blocks_test.txt", 20131111,
        "49a84a381599f749f93beaf486f3d661883d45659d9f46bfde9d34f72644f208"}},
      {"test_read_format_rar_ppmd_lzss_conversion.rar",
       {"ppmd_lzss_conversion_test.txt", 241647978,
        "a0b8a5130c56577e61620f3f51ae29478a4c5251f1ed575cec73455fc9b485ea"}},
  };
  for (const auto& [file, expected] : cases) {
    if (testsupport::kSanitizedBuild && expected.size > (64u << 20)) continue;  // minutes under ASan
    DataFiles table;
    ASSERT_EQ(LoadPacked(testsupport::ReadBytes(*dir / file), table), std::nullopt) << file;
    ExpectEntries(table, {expected});
  }
}

// The second entry of a real solid archive is 14 packed bytes that only make sense after
// the first entry's window and tables.
TEST(Fixtures, SolidArchiveUnpacksBothEntries) {
  const auto dir = FixtureDir();
  if (!dir) GTEST_SKIP() << "../shared is absent";
  const auto source = testsupport::ReadBytes(*dir / "rar3-solid.rar");
  const std::string text = "2eaebb4c18cdef7f20089f8a2fa3475bc59c2a193f66e2f1513609a4bef13e22";
  DataFiles table;
  ASSERT_EQ(LoadPacked(source, table), std::nullopt);
  ExpectEntries(table, {{"stest1.txt", 2048, text}, {"stest2.txt", 2048, text}});

  // Without the entry it continues, the solid entry cannot be decoded.
  const auto blocks = testsupport::SplitRarBlocks(source);
  ASSERT_GE(blocks.size(), 3u);
  std::vector<uint8_t> alone(source.begin(), source.begin() + long(blocks[1].offset));
  alone.insert(alone.end(), source.begin() + long(blocks[2].offset), source.end());
  DataFiles orphan;
  EXPECT_EQ(LoadPacked(alone, orphan), "Data file is corrupt");
  EXPECT_TRUE(orphan.files().empty());
}

// The compressed entries of archives refused for their stored ones (PPMd and LZ) decode
// once those are left out.
TEST(Fixtures, CompressedEntriesOfMixedArchivesDecode) {
  const auto dir = FixtureDir();
  if (!dir) GTEST_SKIP() << "../shared is absent";
  const std::string html = "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad";
  const std::string text = "5a5f16e01faf8adf92eb4499a2d3e93010c4b41dbb7f698f4a8466d9f58e6dd2";
  for (const char* name : {"test_read_format_rar_compress_best.rar", "test_read_format_rar_compress_normal.rar"}) {
    const auto source = testsupport::ReadBytes(*dir / name);
    const auto blocks = testsupport::SplitRarBlocks(source);
    // Blocks: main, LibarchiveAddingTest.html, testlink, testdir\test.txt, ...: take the
    // compressed entries with UNP_VER 29.
    ASSERT_GE(blocks.size(), 5u);
    std::vector<uint8_t> archive(source.begin(), source.begin() + long(blocks[1].offset));
    for (size_t i : {1, 3, 4})
      archive.insert(archive.end(), source.begin() + long(blocks[i].offset), source.begin() + long(blocks[i].end));
    const auto end = datastore::EndBlock();
    archive.insert(archive.end(), end.begin(), end.end());
    DataFiles plain;
    ASSERT_EQ(LoadPacked(archive, plain), std::nullopt) << name;
    ExpectEntries(plain, {{"libarchiveaddingtest.html", 20111, html},
                          {"testdir\\test.txt", 20, text},
                          {"testdir\\libarchiveaddingtest.html", 20111, html}});
  }
}

}  // namespace
