// stagewright pack and list, run as the built program.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <set>

#include "datastore/archive_constants.h"
#include "datastore/data_files.h"
#include "datastore/file_source.h"
#include "support/rar_fixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::TempDir;

// Runs the built stagewright program through the shell and judges pack and list by exit code,
// printed text and the files left behind. WriteDemo makes a folder and returns its contents as the
// expected result. A packed file is read back in two ways: through the DataFiles table, and
// through libarchive once PlainArchive has cut the archive out and unscrambled it. The later tests
// cover refusals, and what happens to existing files, links and special files.
struct Result {
  int exit;
  std::string out, err;
};

// Each run overwrites stdout.txt and stderr.txt, so a Result holds the text of one run only. Both
// files stay in dir, and a test that checks the folder for leftovers has to expect them.
Result Stagewright(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' " + args + " >'" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  // The exit code can be decoded only if the shell ended normally; otherwise -1 stands for it,
  // which matches no code the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

// Keeps a path with spaces as one shell word. The path itself must not contain a single quote.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The demo folder: names as an author would write them, binary and empty files.
std::map<std::string, std::vector<uint8_t>> WriteDemo(const std::filesystem::path& root) {
  // 70000 bytes do not fit a 16-bit size and take several reads of the 8192-byte buffer used
  // below.
  std::vector<uint8_t> binary(70000);
  // The first term repeats every 256 bytes; the second adds one for every 512, so blocks that were
  // swapped or repeated show up. Bytes 0 and 256 are both 0, but byte 512 is 1.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  // The map keeps the names in byte order, capitals before small letters. The bsdtar listing is
  // compared in this order.
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"Textures.bin", Bytes("4 Type 11 TextureList\r\n")},
      {"Data/Scene1.SCN", binary},
      {"Data/deep/Geo mesh.geo", Bytes("geometry")},
      {"music.txt", Bytes("music/track.ogg")},
      {"empty.txt", {}},
  };
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories((root / name).parent_path());
    testsupport::WriteBytes(root / name, bytes);
  }
  return files;
}

// Turns a name into the form list prints: Data/Scene1.SCN becomes data\scene1.scn. The cast to
// unsigned char is needed because tolower is undefined for negative values.
std::string PlayerName(std::string name) {
  for (char& c : name) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The archive inside a packed player, unscrambled: exactly what stagewright wrote.
std::vector<uint8_t> PlainArchive(const std::vector<uint8_t>& packed) {
  // The last four bytes are the trailer, and the archive ends right before them. The input must be
  // a successfully packed file: a shorter one would make these positions wrap around.
  const size_t end = packed.size() - 4;
  // The trailer is little-endian: bytes 78 56 34 12 read as 0x12345678. The decoded word is the
  // archive's length, counted back from the trailer.
  const uint32_t word = uint32_t(packed[end]) | uint32_t(packed[end + 1]) << 8 |
                        uint32_t(packed[end + 2]) << 16 | uint32_t(packed[end + 3]) << 24;
  const uint32_t length = datastore::DecodeTrailer(word);
  std::vector<uint8_t> archive(packed.begin() + static_cast<long>(end - length), packed.begin() + static_cast<long>(end));
  // Works in place on the copy, so the packed bytes stay as they were.
  datastore::Unscramble(archive.data(), archive.size(), 0);
  return archive;
}

TEST(Stagewright, PackedPlayerFindsEveryFileAndListShowsThem) {
  TempDir dir;
  const auto files = WriteDemo(dir / "demo");
  const auto player = testsupport::FakePlayer();
  testsupport::WriteBytes(dir / "player", player);

  const auto packedPath = dir / "demo.packed";
  const Result pack = Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(packedPath) +
                                           " --player " + Quoted(dir / "player"));
  ASSERT_EQ(pack.exit, 0) << pack.err;
  const auto packed = testsupport::ReadBytes(packedPath);
  // Must come before the comparison below, which reads player.size() bytes from packed without
  // checking its end.
  ASSERT_GT(packed.size(), player.size());
  EXPECT_TRUE(std::equal(player.begin(), player.end(), packed.begin()));

  DataFiles table;
  table.ReadArchive("", packedPath);
  // Equal counts rule out extra entries; the loop then shows that none is missing.
  EXPECT_EQ(table.files().size(), files.size());
  for (const auto& [name, bytes] : files) {
    std::vector<uint8_t> taken;
    // Textures.bin is asked for in capitals and the others in small letters with backslashes, so
    // lookup has to work whatever the case of the stored name.
    EXPECT_TRUE(table.Take(name == "Textures.bin" ? "TEXTURES.BIN" : PlayerName(name), taken)) << name;
    EXPECT_EQ(taken, bytes) << name;
  }

  const Result list = Stagewright(dir, "list " + Quoted(packedPath));
  ASSERT_EQ(list.exit, 0) << list.err;
  for (const auto& [name, bytes] : files) {
    const std::string size = std::to_string(bytes.size());
    // For the 8 bytes of "geometry" the expected line ends in: 8  stored   data\deep\geo mesh.geo
    EXPECT_NE(list.out.find(size + "  stored   " + PlayerName(name) + "\n"), std::string::npos)
        << name << " in\n" << list.out;
  }
}

TEST(Stagewright, WritesAValidRarArchive) {
  TempDir dir;
  const auto files = WriteDemo(dir / "demo");
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  ASSERT_EQ(Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "packed") +
                                 " --player " + Quoted(dir / "player")).exit, 0);
  const auto archive = PlainArchive(testsupport::ReadBytes(dir / "packed"));
  testsupport::WriteBytes(dir / "plain.rar", archive);

  // libarchive checks every header CRC while listing and every file CRC at the end of
  // each entry's data.
  struct archive* a = archive_read_new();
  archive_read_support_format_rar(a);
  // libarchive reads from this memory without copying it, so archive must live until the reader is
  // freed.
  ASSERT_EQ(archive_read_open_memory(a, archive.data(), archive.size()), ARCHIVE_OK);
  std::map<std::string, std::vector<uint8_t>> read;
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    // Indexing creates the map entry even if no data follows, which is how the empty file gets
    // into the comparison.
    auto& bytes = read[archive_entry_pathname(entry)];
    char buffer[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // 0 is the end of the entry's data; a negative count is a read error, such as a wrong CRC.
    ASSERT_EQ(n, 0) << archive_error_string(a);
  }
  // The loop also stops on a damaged header, so only ARCHIVE_EOF shows that the whole archive was
  // read.
  EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  // Compares names as well as bytes: unlike list, the archive must give back the author's
  // capitals.
  EXPECT_EQ(read, files);

  // And the command-line tool extracts the same bytes.
  if (std::system("command -v bsdtar >/dev/null 2>&1") != 0) GTEST_SKIP() << "bsdtar is not installed";
  ASSERT_EQ(std::system(("bsdtar -tf " + Quoted(dir / "plain.rar") + " >" + Quoted(dir / "names.txt")).c_str()), 0);
  std::string listed;
  // Follows the map's order, so pack must also store the entries sorted by name: Data/Scene1.SCN
  // first, music.txt last.
  for (const auto& [name, bytes] : files) listed += name + "\n";
  const auto names = testsupport::ReadBytes(dir / "names.txt");
  EXPECT_EQ(std::string(names.begin(), names.end()), listed);
  std::filesystem::create_directory(dir / "out");
  ASSERT_EQ(std::system(("bsdtar -xf " + Quoted(dir / "plain.rar") + " -C " + Quoted(dir / "out")).c_str()), 0);
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(testsupport::ReadBytes(dir / "out" / name), bytes) << name;
  }
}

TEST(Stagewright, PacksOntoTheBuiltPlayerByDefault) {
#ifndef CORVALITH_PLAYER_PATH
  GTEST_SKIP() << "no player target in this build";
#else
  TempDir dir;
  WriteDemo(dir / "demo");
  // Without --player, the program has to find the player by itself.
  ASSERT_EQ(Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "packed")).exit, 0);
  const auto player = testsupport::ReadBytes(CORVALITH_PLAYER_PATH);
  const auto packed = testsupport::ReadBytes(dir / "packed");
  ASSERT_GT(packed.size(), player.size());
  EXPECT_TRUE(std::equal(player.begin(), player.end(), packed.begin()));
  // The result must be runnable at once, so the owner's execute permission has to be set.
  EXPECT_TRUE((std::filesystem::status(dir / "packed").permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none);
#endif
}

TEST(Stagewright, RefusesWithClearMessages) {
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  std::filesystem::create_directories(dir / "clash");
  // Both names become a.txt in small letters, so a lookup that ignores case could not tell them
  // apart. The folder can hold both only on a case-sensitive file system.
  testsupport::WriteBytes(dir / "clash" / "A.txt", Bytes("a"));
  testsupport::WriteBytes(dir / "clash" / "a.TXT", Bytes("b"));
  testsupport::WriteBytes(dir / "old.rar", [] {
    datastore::RarWriter writer;
    datastore::RarEntry entry;
    entry.name = "old.txt";
    // The archive is otherwise written in the normal way; this version value is what leads to the
    // "Unsupported compression method" refusal.
    entry.unpVer = 20;
    writer.AddHeader(entry);
    return writer.Finish();
  }());
  const auto player = " --player " + Quoted(dir / "player");
  const auto out = " -o " + Quoted(dir / "out");

  // Exit code 1 means a request that was understood but refused; 2 means a wrong command line,
  // such as pack without -o.
  const struct {
    std::string args;
    int exit;
    std::string message;
  } cases[] = {
      {"pack " + Quoted(dir / "clash") + out + player, 1, "names differ only in case"},
      {"pack " + Quoted(dir / "old.rar") + out + player, 1, "the player refuses this archive: Unsupported compression method"},
      {"pack " + Quoted(dir / "missing") + out + player, 1, "no such folder or archive"},
      {"pack " + Quoted(dir / "clash") + out + " --player " + Quoted(dir / "nope"), 1, "player not found"},
      {"list " + Quoted(dir / "player"), 1, "Data file is corrupt"},
      {"pack " + Quoted(dir / "clash"), 2, "usage: stagewright pack"},
      {"list", 2, "usage: stagewright list"},
      {"frobnicate", 2, "unknown command"},
  };
  for (const auto& c : cases) {
    const Result result = Stagewright(dir, c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << "\n" << result.err;
  }
  // Checked once after the loop, since none of the refused commands may create the output.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Files in a folder other than the ones named: what a failed pack may have left behind.
std::set<std::string> Leftovers(const std::filesystem::path& folder, const std::set<std::string>& expected) {
  std::set<std::string> found;
  // Looks at the top level only and does not enter subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (!expected.count(entry.path().filename().string())) found.insert(entry.path().filename().string());
  return found;
}

TEST(Stagewright, PackNeverLosesAnExistingFileAndWritesSpecialFilesInPlace) {
  namespace fs = std::filesystem;
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  testsupport::WriteBytes(dir / "rar5.rar", Bytes("Rar!\x1a\x07\x01 a RAR 5 archive"));
  testsupport::WriteBytes(dir / "out", Bytes("the user's file"));
  fs::create_directories(dir / "demo");
  testsupport::WriteBytes(dir / "demo" / "a.txt", Bytes("a"));
  fs::create_directories(dir / "folder");
  const auto player = " --player " + Quoted(dir / "player");
  // Names that need not exist may be listed, because Leftovers reports only unexpected ones. The
  // two text files come from the Stagewright helper.
  const std::set<std::string> present = {"player", "rar5.rar", "out", "demo", "folder", "full", "stdout.txt", "stderr.txt"};

  // (arguments, message)
  std::vector<std::pair<std::string, std::string>> cases = {
      {"pack " + Quoted(dir / "rar5.rar") + " -o " + Quoted(dir / "out") + player,
       "the player refuses this archive: Data file is corrupt"},
      {"pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "player") + player, "is the player the demo is packed onto"},
      {"pack " + Quoted(dir / "rar5.rar") + " -o " + Quoted(dir / "rar5.rar") + player, "is the archive being packed"},
      {"pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "folder") + player, "is a folder"},
  };
  const auto device = testsupport::FullDevice(dir);
  // Where no such device can be had, its case is left out and the rest of the test still runs.
  if (!device.empty())
    cases.push_back({"pack " + Quoted(dir / "demo") + " -o " + Quoted(device) + player,
                     "cannot write " + device.string() + ": No space left on device"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Result result = Stagewright(dir, c.first);
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find(c.second), std::string::npos) << result.err;
    // Catches temporary files that a failed pack did not remove.
    EXPECT_EQ(Leftovers(dir.path(), present), std::set<std::string>{});
  }
  // The three files named as outputs of failed packs must keep their exact bytes, including the
  // two that were also inputs.
  EXPECT_EQ(testsupport::ReadBytes(dir / "out"), Bytes("the user's file"));
  EXPECT_EQ(testsupport::ReadBytes(dir / "player"), testsupport::FakePlayer());
  EXPECT_EQ(testsupport::ReadBytes(dir / "rar5.rar"), Bytes("Rar!\x1a\x07\x01 a RAR 5 archive"));
  struct stat full {};
  if (!device.empty()) {
    ASSERT_EQ(stat(device.c_str(), &full), 0);
    // The failed write must not have put an ordinary file in the device's place.
    EXPECT_TRUE(S_ISCHR(full.st_mode));
  }

  // The reference: a pack into a new file.
  ASSERT_EQ(Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "new") + player).exit, 0);
  const auto packed = testsupport::ReadBytes(dir / "new");

  // A symbolic link is followed: the file it names gets the result, the link stays.
  fs::create_symlink("target", dir / "link");
  ASSERT_EQ(Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "link") + player).exit, 0);
  // symlink_status looks at the link itself; status would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
  EXPECT_EQ(testsupport::ReadBytes(dir / "target"), packed);

  // A FIFO is written into, not replaced.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, so the reading has to run on another thread and
  // start before pack.
  auto reader = std::async(std::launch::async, [&] { return testsupport::ReadBytes(dir / "fifo"); });
  const Result fifo = Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "fifo") + player);
  EXPECT_EQ(fifo.exit, 0) << fifo.err;
  // If pack failed before opening the FIFO, the reader still waits for a writer and reader.get()
  // would hang. Opening and closing the writing end gives it an end of file; O_NONBLOCK makes the
  // open fail at once if no reader is there.
  if (fifo.exit != 0) close(open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader end
  EXPECT_EQ(reader.get(), packed);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// A file symlink leading out of the folder would carry that file's bytes into the demo:
// pack, build and check refuse it by name; a link that stays inside the folder is followed.
TEST(Stagewright, SymbolicLinksOutOfTheFolderAreRefused) {
  namespace fs = std::filesystem;
  TempDir dir;
  testsupport::WriteBytes(dir / "player", testsupport::FakePlayer());
  // Lies beside the demo folder, not in it.
  testsupport::WriteBytes(dir / "secret", Bytes("not for the demo"));
  fs::create_directories(dir / "demo");
  testsupport::WriteBytes(dir / "demo" / "a.txt", Bytes("a"));
  fs::create_symlink("a.txt", dir / "demo" / "inside.txt");
  ASSERT_EQ(Stagewright(dir, "pack " + Quoted(dir / "demo") + " -o " + Quoted(dir / "ok") + " --player " +
                                 Quoted(dir / "player")).exit, 0);
  DataFiles packed;
  packed.ReadArchive("", dir / "ok");
  // The link inside the folder counts as a file of its own, next to a.txt.
  EXPECT_EQ(packed.files().size(), 2u);

  // Added only after the successful pack above. The path is relative to the link's folder, so it
  // leads to the secret file one level up.
  fs::create_symlink("../secret", dir / "demo" / "leak.txt");
  for (const std::string command : {"pack", "build", "check"}) {
    SCOPED_TRACE(command);
    // check writes no output, so it gets neither -o nor --player.
    const std::string out = command == "check" ? "" : " -o " + Quoted(dir / "out") + " --player " + Quoted(dir / "player");
    const Result result = Stagewright(dir, command + " " + Quoted(dir / "demo") + out);
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("leak.txt: a symbolic link to a file outside the folder"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
