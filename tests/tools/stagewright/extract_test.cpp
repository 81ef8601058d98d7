// stagewright extract, and decompile of archives holding entries a source folder cannot
// hold, run as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "datastore/rar_writer.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"
#include "support/sha256.h"

namespace {

using testsupport::TempDir;

struct Result {
  int exit;
  std::string out, err;
};

// args goes into the shell command as it stands, so a caller quotes names that need it and may
// give paths relative to dir, which the command enters first. Each run overwrites stdout.txt and
// stderr.txt, hence both are read into the Result before returning.
Result Stagewright(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("cd '") + dir.path().string() + "' && '" + STAGEWRIGHT_PATH + "' " + args +
                              " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  // -1 stands for a shell that did not exit normally; it matches none of the codes 0, 1 and 2 that
  // the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

// name -> sha256 of every file in a folder.
std::map<std::string, std::string> Digests(const std::filesystem::path& dir) {
  std::map<std::string, std::string> digests;
  // The iterator's order is unspecified, but the map sorts by bare file name, so the result can be
  // compared with a table directly.
  for (const auto& item : std::filesystem::directory_iterator(dir))
    digests[item.path().filename().string()] = testsupport::Sha256(testsupport::ReadBytes(item.path()));
  return digests;
}

// Every archive of the shared fixtures, packed and taken out again: the outcome the
// fixtures' manifest gives, with its reference content.
TEST(StagewrightExtract, FixtureArchivesGiveTheirManifestOutcome) {
  const auto shared = testsupport::SharedDir();
  if (!shared) GTEST_SKIP() << "../shared is absent";
  const auto fixtures = *shared / "fixtures" / "rar";
  const std::string html = "ee16390e87152d7dec632ae2b37566da6135966e46b5166e6f40a1c827fa61ad";
  // A case with a refusal leaves files empty, and it is not looked at; an accepted case lists the
  // whole expected folder.
  struct Case {
    const char* archive;
    const char* refusal;  // nullptr: accepted
    std::map<std::string, std::string> files;
  };
  const std::string solidText = "2eaebb4c18cdef7f20089f8a2fa3475bc59c2a193f66e2f1513609a4bef13e22";
  const Case cases[] = {
      {"test_read_format_rar.rar", "Unsupported compression method", {}},
      {"test_read_format_rar4_solid_encrypted.rar", "Unsupported archive settings", {}},
      {"test_read_format_rar_multi_lzss_blocks.rar", nullptr,
       {{"multi_lzss_blocks_test.txt", "49a84a381599f749f93beaf486f3d661883d45659d9f46bfde9d34f72644f208"}}},
      {"test_read_format_rar_ppmd_lzss_conversion.rar", nullptr,
       {{"ppmd_lzss_conversion_test.txt", "a0b8a5130c56577e61620f3f51ae29478a4c5251f1ed575cec73455fc9b485ea"}}},
      {"test_read_format_rar_filter.rar", nullptr,
       {{"bsdcat.exe", "a961532b3a196e0b2c0126ad6f35d511c9fdfeadacbe78a1b15dc221251ad9a2"}}},
      {"test_read_format_rar_compress_best.rar", "Unsupported compression method", {}},
      {"test_read_format_rar_compress_normal.rar", "Unsupported compression method", {}},
      {"test_read_format_rar_encryption_data.rar", "Unsupported archive settings", {}},
      {"test_read_format_rar_encryption_partially.rar", "Unsupported archive settings", {}},
      {"test_read_format_rar4_encrypted.rar", "Unsupported archive settings", {}},
      {"test_read_format_rar_encryption_header.rar", "Unsupported archive settings", {}},
      {"test_read_format_rar_multivolume.part0001.rar", "Unsupported archive settings", {}},
      {"test_read_format_rar_unicode.rar", "Unsupported compression method", {}},
      {"test_read_format_rar_windows.rar", "Unsupported compression method", {}},
      {"test_read_format_rar_subblock.rar", "Unsupported compression method", {}},
      {"test_read_format_rar5_stored.rar", "Data file is corrupt", {}},
      {"rar3-solid.rar", nullptr, {{"stest1.txt", solidText}, {"stest2.txt", solidText}}},
  };
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  size_t seen = 0;
  for (const auto& c : cases) {
    // Counted before the sanitizer skip, so that a skipped case still matches its fixture in the
    // final count.
    ++seen;
    // 241 MB through the sanitizer build takes minutes; the normal build covers it.
    if (testsupport::kSanitizedBuild && std::string(c.archive).find("ppmd_lzss") != std::string::npos) continue;
    // Each archive gets its own output name. With a shared one, the check that a refused pack
    // leaves no file could trip over an earlier case's demo.
    const std::string packed = std::string("packed-") + c.archive;
    const Result pack = Stagewright(dir, "pack '" + (fixtures / c.archive).string() + "' -o '" + packed +
                                             "' --player player");
    if (c.refusal) {
      EXPECT_EQ(pack.exit, 1) << c.archive;
      EXPECT_NE(pack.err.find(std::string("the player refuses this archive: ") + c.refusal), std::string::npos)
          << c.archive << ": " << pack.err;
      EXPECT_FALSE(std::filesystem::exists(dir / packed)) << c.archive;
      continue;
    }
    // A failed ASSERT leaves the whole test, so later cases and the final count do not run; the
    // EXPECTs of a refused case let the loop go on.
    ASSERT_EQ(pack.exit, 0) << c.archive << ": " << pack.err;
    const std::string out = std::string("out-") + c.archive;
    const Result extract = Stagewright(dir, "extract '" + packed + "' -o '" + out + "'");
    ASSERT_EQ(extract.exit, 0) << c.archive << ": " << extract.err;
    // Comparing whole maps also catches a file too many, a missing one or a wrong name, not just
    // wrong content.
    EXPECT_EQ(Digests(dir / out), c.files) << c.archive;
    // One case unpacks to 241 MB; removing each folder keeps a single case's output on disk at a
    // time.
    std::filesystem::remove_all(dir / out);
  }
  // Every fixture of the folder is in the table.
  size_t present = 0;
  // Each comparison adds 0 or 1. A new .rar in the folder without a row in the table makes present
  // larger than seen and fails the test.
  for (const auto& item : std::filesystem::directory_iterator(fixtures)) present += item.path().extension() == ".rar";
  EXPECT_EQ(seen, present);
}

// RAR writes a sub-block named "UOW" after each file whose Unix owner it records. The
// table holds it under that name; extract writes it, decompile leaves it out with a
// warning, since building names every file in lower case.
TEST(StagewrightExtract, SubBlocksAreExtractedAndLeftOutOfSourceFolders) {
  TempDir dir;
  datastore::RarWriter writer;
  writer.AddFile("Notes.TXT", testsupport::Bytes("hello"));
  datastore::RarEntry owner;
  owner.type = datastore::kNewSubHead;
  owner.name = "UOW";
  // The data is stored unpacked, so both sizes are equal: "user" and "grp" with a zero byte after
  // each give 4 + 1 + 3 + 1 = 9.
  owner.packSize = owner.unpSize = 9;
  owner.fileCrc = datastore::Crc32("user\0grp\0", 9);
  writer.AddHeader(owner);
  // The data must directly follow its header. The explicit length 9 is needed because a string
  // built from the literal alone would end at the first zero byte, as "user".
  writer.AddRaw(testsupport::Bytes(std::string("user\0grp\0", 9)));
  writer.AddFile(".hidden", testsupport::Bytes("dot"));
  testsupport::WriteBytes(dir / "owner.rar", writer.Finish());
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  ASSERT_EQ(Stagewright(dir, "pack owner.rar -o demo --player player").exit, 0);

  const Result extract = Stagewright(dir, "extract demo -o files");
  ASSERT_EQ(extract.exit, 0) << extract.err;
  // The three are Notes.TXT, which comes out in lower case, the sub-block UOW and .hidden.
  EXPECT_EQ(extract.out, "extracted 3 data files into files\n");
  EXPECT_EQ(testsupport::ReadBytes(dir / "files/notes.txt"), testsupport::Bytes("hello"));
  EXPECT_EQ(testsupport::ReadBytes(dir / "files/UOW"), testsupport::Bytes(std::string("user\0grp\0", 9)));
  EXPECT_EQ(testsupport::ReadBytes(dir / "files/.hidden"), testsupport::Bytes("dot"));

  const Result decompile = Stagewright(dir, "decompile demo -o src");
  // Leaving entries out is a warning, not a failure: the exit code stays 0 and the names appear on
  // stderr.
  ASSERT_EQ(decompile.exit, 0) << decompile.err;
  EXPECT_NE(decompile.err.find("stagewright: UOW: left out (building would name it \"uow\")"), std::string::npos)
      << decompile.err;
  EXPECT_NE(decompile.err.find("stagewright: .hidden: left out ("), std::string::npos) << decompile.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "src/notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "src/UOW"));

  // extract refuses what it cannot do.
  EXPECT_EQ(Stagewright(dir, "extract demo -o files").err, "stagewright: files: exists and is not an empty folder\n");
  // Exit 1 is a command that could not do its work; exit 2, below, is a command line without the
  // required -o.
  EXPECT_EQ(Stagewright(dir, "extract missing -o new").exit, 1);
  EXPECT_EQ(Stagewright(dir, "extract demo").exit, 2);
}

// Names made to hurt: too long for this system, holding "/" or terminal escape sequences
// and line breaks. decompile checks every name before it writes anything, so the folder is
// whole; every command shows names with their control characters escaped.
TEST(StagewrightExtract, HostileNamesAreLeftOutBeforeWritingAndShownEscaped) {
  TempDir dir;
  datastore::RarWriter writer;
  for (int i = 0; i < 30; ++i) writer.AddFile("file" + std::to_string(i) + ".txt", testsupport::Bytes("x"));
  // 300 bytes exceed the 255 that common Linux file systems allow for one name.
  const std::string longName(300, 'a');
  writer.AddFile(longName, testsupport::Bytes("long"));
  // A sub-block's name is not normalised: it may hold "/" as it stands.
  datastore::RarEntry slash;
  slash.type = datastore::kNewSubHead;
  slash.name = "up/../x";
  writer.AddHeader(slash);
  // After the line break the text imitates a row of the list command's table, so printing it raw
  // would show an entry that does not exist.
  const std::string forged = "\x1b]0;owned\x07\x1b[2jevil\n       5            5  stored   forged.txt";
  writer.AddFile("." + forged, testsupport::Bytes("evil"));
  testsupport::WriteBytes(dir / "hostile.rar", writer.Finish());
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  ASSERT_EQ(Stagewright(dir, "pack hostile.rar -o demo --player player").exit, 0);

  // Each control character becomes \x and two upper-case hex digits, so the line break turns into
  // \x0A and the name stays on one line.
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2jevil\\x0A       5            5  stored   forged.txt";
  const Result list = Stagewright(dir, "list demo");
  ASSERT_EQ(list.exit, 0) << list.err;
  // 33 entries (30 plain files, the long name, the sub-block and the dotted name) take one line
  // each, plus one further line; an unescaped line break would add another.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1 + 33) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  EXPECT_NE(list.out.find("  ." + shown + "\n"), std::string::npos) << list.out;

  const Result decompile = Stagewright(dir, "decompile demo -o src");
  ASSERT_EQ(decompile.exit, 0) << decompile.err;
  EXPECT_EQ(decompile.err.find('\x1b'), std::string::npos);
  for (const std::string& name : {longName, std::string("up/../x")})
    EXPECT_NE(decompile.err.find("stagewright: " + name + ": left out (not a file name this system can hold)"),
              std::string::npos) << decompile.err;
  EXPECT_NE(decompile.err.find("stagewright: ." + shown + ": left out ("), std::string::npos) << decompile.err;
  // Of 33 entries the three odd ones are left out, and all 30 plain files are there although the
  // odd ones come after them in the archive.
  EXPECT_EQ(Digests(dir / "src").size(), 30u);

  const Result extract = Stagewright(dir, "extract demo -o files");
  ASSERT_EQ(extract.exit, 0) << extract.err;
  EXPECT_EQ(extract.err.find('\x1b'), std::string::npos);
  // 30 plain files and the dotted one; the long name and the one with "/" cannot be created as
  // files.
  EXPECT_EQ(extract.out, "extracted 31 data files into files\n");
  // Escaping is for display only: on disk the name keeps its real control characters.
  EXPECT_TRUE(std::filesystem::exists(dir / "files" / ("." + forged)));
}

}  // namespace
