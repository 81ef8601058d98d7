/*
 * Checks how FileSource locates an archive behind a player, decodes it and reports progress. The
 * constructor finds the archive's bounds from the trailer at the end of the file, and Fetch then
 * reads from the current position and decodes each byte by its distance from archiveStart, so Seek
 * and Fetch can be mixed freely. An unusable file fails in the constructor and an out-of-range
 * read fails in Fetch, both with the same message. The remaining tests cover the scramble formula
 * and the parsing of the command line that leads to the running executable.
 */
#include "datastore/file_source.h"

#include <gtest/gtest.h>

#include <numeric>

#include "datastore/archive_constants.h"
#include "datastore/data_files.h"
#include "datastore/progress.h"
#include "platform/os/system.h"
#include "support/rar_fixtures.h"

namespace {

using testsupport::PackedPlayer;
using testsupport::TempDir;
using testsupport::ThrownMessage;

// Keeps every percentage in call order, so comparing the vector checks the number of draws as well
// as their values.
struct RecordingSink : ProgressSink {
  std::vector<int> drawn;
  void Draw(int percent) override { drawn.push_back(percent); }
};

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t(0));
  // The shifted term keeps the pattern from repeating every 256 bytes: index 0 gives 0, while
  // index 256 gives 7936 + 1, which is 1 as a byte. A read that is off by 256 therefore shows up.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return bytes;
}

TEST(FileSource, UnscramblesByPositionAcrossSeeksAndSplitReads) {
  TempDir dir;
  const auto plain = Counting(1000);
  testsupport::WriteBytes(dir / "player", PackedPlayer(plain));
  FileSource source(dir / "player");
  // Positions are file positions and the player comes first, so the tests add their archive
  // offsets to this value.
  const uint32_t start = source.archiveStart();
  EXPECT_EQ(source.archiveEnd() - start, 1000u);
  EXPECT_EQ(source.Tell(), start);

  std::vector<uint8_t> whole(100), pieces(100);
  source.Fetch(whole.data(), 100);
  EXPECT_EQ(source.Tell(), start + 100);
  source.Seek(start);
  for (int i = 0; i < 10; ++i) source.Fetch(pieces.data() + 10 * i, 10);
  EXPECT_EQ(whole, std::vector<uint8_t>(plain.begin(), plain.begin() + 100));
  EXPECT_EQ(pieces, whole);

  // Offsets past 256 wrap the counter; a single byte after a seek still decodes.
  for (uint32_t offset : {300u, 255u, 256u, 999u, 512u}) {
    // The offsets jump backwards as well as forwards, and 999 is the archive's last byte. Offset
    // 300 needs counter 44, and both 256 and 512 need 0.
    uint8_t byte = 0;
    source.Seek(start + offset);
    source.Fetch(&byte, 1);
    EXPECT_EQ(byte, plain[offset]) << "offset " << offset;
  }
  // A long read starting at an odd offset decodes like byte-wise reads.
  std::vector<uint8_t> run(500);
  // The counter begins at 77 and wraps twice during this read, at offsets 256 and 512.
  source.Seek(start + 77);
  source.Fetch(run.data(), run.size());
  EXPECT_EQ(run, std::vector<uint8_t>(plain.begin() + 77, plain.begin() + 577));
  // A read of 0 bytes changes nothing.
  source.Seek(start + 5);
  source.Fetch(nullptr, 0);
  EXPECT_EQ(source.Tell(), start + 5);
}

TEST(FileSource, ScrambleMatchesTheStoredByteFormula) {
  // stored = rotr8((s + c) mod 256, r) XOR c, with c the archive offset mod 256.
  std::vector<uint8_t> bytes = {0x00, 0x52, 0xFF, 0x80};
  // Starting at 254 makes the four counters 254, 255, 0 and 1, so the wrap falls inside the
  // buffer.
  datastore::Scramble(bytes.data(), bytes.size(), 254);
  const uint8_t s[] = {0x00, 0x52, 0xFF, 0x80};
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = static_cast<uint8_t>(254 + i);
    const uint8_t sum = static_cast<uint8_t>(s[i] + c);
    const unsigned r = datastore::kScrambleRotation;
    // The cast drops the bits shifted above the low eight, which completes the rotation. For the
    // third byte c is 0 and the sum is 0xFF, so the result is 0xFF for any rotation.
    const uint8_t expected = static_cast<uint8_t>(((sum >> r) | (sum << (8 - r))) ^ c);
    EXPECT_EQ(bytes[i], expected) << i;
  }
  // Decoding needs the same starting offset as encoding.
  datastore::Unscramble(bytes.data(), bytes.size(), 254);
  EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(s), std::end(s)));
}

TEST(FileSource, ReportsProgressInStepsOfAtLeastNinePercent) {
  TempDir dir;
  testsupport::WriteBytes(dir / "player", PackedPlayer(Counting(1000)));
  // Declared before the source that holds a pointer to it, so it is destroyed after it.
  RecordingSink sink;
  FileSource source(dir / "player", &sink);
  uint8_t buffer[50];
  for (int i = 0; i < 20; ++i) source.Fetch(buffer, sizeof buffer);
  // Each read advances 5 percent. At 5 the step is too small to draw, at 10 it is large enough,
  // and 15 is again only 5 past the last draw, so every second read reports.
  EXPECT_EQ(sink.drawn, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(FileSource, ProgressDoesNotOverflowOnLargeArchives) {
  // 50 MB: (offset * 100) exceeds 32 bits, which must not make the percentage wrap.
  TempDir dir;
  std::vector<uint8_t> archive(50u << 20);
  testsupport::WriteBytes(dir / "player", PackedPlayer(archive));
  RecordingSink sink;
  FileSource source(dir / "player", &sink);
  std::vector<uint8_t> buffer(5u << 20);
  // The ninth read ends at 47185920 bytes; times 100 that is 4718592000, which in 32 bits would
  // wrap and show 8 percent instead of 90.
  for (int i = 0; i < 10; ++i) source.Fetch(buffer.data(), buffer.size());
  EXPECT_EQ(sink.drawn, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(FileSource, RefusesWhatIsNotAPackedFile) {
  TempDir dir;
  const auto packed = PackedPlayer(Counting(100));
  auto tooLong = packed;  // trailer claims more bytes than the file holds
  // The claimed length is that of the whole file, trailer included, so the archive would have to
  // start before the file does.
  const uint32_t w = datastore::EncodeTrailer(static_cast<uint32_t>(packed.size()));
  for (int i = 0; i < 4; ++i) tooLong[tooLong.size() - 4 + i] = static_cast<uint8_t>(w >> (8 * i));
  testsupport::WriteBytes(dir / "too_long", tooLong);
  testsupport::WriteBytes(dir / "tiny", {1, 2, 3});
  std::filesystem::create_directory(dir / "folder");

  for (const char* name : {"missing", "too_long", "tiny", "folder"}) {
    EXPECT_EQ(ThrownMessage([&] { FileSource source(dir / name); }), "Data file is corrupt")
        << name;
  }

  // Reads stop at the archive's bounds: not into the trailer, not before the archive.
  testsupport::WriteBytes(dir / "player", packed);
  FileSource source(dir / "player");
  // Larger than the archive's 100 bytes, so the rejected 101-byte request still fits the buffer.
  std::vector<uint8_t> buffer(104);
  EXPECT_EQ(ThrownMessage([&] { source.Fetch(buffer.data(), 101); }), "Data file is corrupt");
  // Seek accepts a position outside the archive; the bounds are enforced by the Fetch that
  // follows.
  source.Seek(source.archiveStart() - 1);
  EXPECT_EQ(ThrownMessage([&] { source.Fetch(buffer.data(), 1); }), "Data file is corrupt");
}

TEST(FileSource, FirstCommandLineToken) {
  // Leading blanks are skipped and an unquoted token ends at a space or tab. A quoted one runs to
  // the closing quote, or to the end of the line if there is none, and loses its quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/demo/corvalith --dump-to-bmp", "/opt/demo/corvalith"},
      {" \t\r\n/opt/demo/corvalith", "/opt/demo/corvalith"},
      {"\"/opt/my demo/corvalith\" --dump-to-bmp", "/opt/my demo/corvalith"},
      {"\"/opt/unterminated quote", "/opt/unterminated quote"},
      {"/a\tb", "/a"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [line, token] : cases) {
    EXPECT_EQ(datastore::FirstCommandLineToken(line), token) << line;
  }
}

TEST(FileSource, OpensTheRunningExecutableFromTheCommandLine) {
  // The token must equal the executable's real path. The constructor below opens and reads the
  // archive by itself, so it throws without any call to ReadArchive.
  EXPECT_EQ(datastore::FirstCommandLineToken(os::GetCommandLine()), os::ExecutablePath());
  // This test program carries no archive.
  EXPECT_EQ(ThrownMessage([] { DataFiles table(nullptr); }), "Data file is corrupt");
}

}  // namespace
