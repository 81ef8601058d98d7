/*
 * Pins down the binary trace format by building one small trace in memory and reading it back.
 * SmallTrace supplies the bytes for the first two tests: one checks them against a literal layout
 * and walks the records, the other damages copies and expects exact error texts. A reader must be
 * opened before its records are walked, and ArgReader then decodes one record's arguments. The
 * last test gives ArgReader raw bytes directly.
 */
#include "platform/gfx/trace/trace_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gfx::trace {
namespace {

std::vector<uint8_t> SmallTrace() {
  RecordWriter w;
  w.Header();
  w.Begin(kSetRenderState, 0);
  w.U32(7);
  w.U32(1);
  w.End();
  w.Begin(999, -5);  // an op a newer recorder might write
  w.U32(42);
  w.End();
  w.Begin(kClear, 0);
  w.U32(1);
  w.U32(3);
  w.U32(0xFF102030);
  w.F32(0.5f);
  w.U32(0);
  // OptRect consumes this 1 together with the four signed edges after it, 20 bytes in all.
  w.U32(1);
  w.I32(-1);
  w.I32(2);
  w.I32(64);
  w.I32(32);
  w.End();
  w.Begin(kEnd, 0);
  w.End();
  return w.Bytes();
}

TEST(TraceFormat, ReadsWhatTheWriterWroteAndSkipsUnknownOps) {
  const std::vector<uint8_t> bytes = SmallTrace();
  // The header and the first record, byte for byte, as the format comment gives them.
  const uint8_t head[] = {'C', 'V', 'L', 'T', 'R', 'A', 'C', 'E', 1, 0, 0, 0, 0, 0, 0, 0,
                          31, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
  // Stops the test here if the trace is shorter than the 36 bytes memcmp reads: a 16-byte header,
  // a 12-byte record head and 8 argument bytes.
  ASSERT_GE(bytes.size(), sizeof head);
  EXPECT_EQ(0, std::memcmp(bytes.data(), head, sizeof head));

  TraceReader reader(bytes);
  std::string error;
  ASSERT_TRUE(reader.Open(error)) << error;
  Record r;
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.op, uint32_t(kSetRenderState));
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.op, 999u);
  EXPECT_EQ(r.result, -5);
  EXPECT_EQ(OpName(r.op), "op 999");
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(OpName(r.op), "Clear");
  ArgReader a = r.Args();
  EXPECT_EQ(a.U32(), 1u);
  EXPECT_EQ(a.U32(), 3u);
  EXPECT_EQ(a.U32(), 0xFF102030u);
  EXPECT_EQ(a.F32(), 0.5f);
  EXPECT_EQ(a.U32(), 0u);
  TraceRect rect;
  EXPECT_TRUE(a.OptRect(rect));
  EXPECT_EQ(rect.left, -1);
  EXPECT_EQ(rect.bottom, 32);
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.Remaining(), 0u);
  // The End record makes Next return false too, so only the empty error tells a complete walk from
  // a damaged one.
  EXPECT_FALSE(reader.Next(r));
  EXPECT_EQ(reader.error(), "");
}

TEST(TraceFormat, DamagedFilesAreNamedNotRead) {
  const std::vector<uint8_t> good = SmallTrace();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string openError, walkError;
  };
  std::vector<uint8_t> otherVersion = good;
  // Byte 8 is the low byte of the little-endian version, straight after the eight magic
  // characters.
  otherVersion[8] = 2;
  // The second record starts at 16 + 20 = 36. Five more bytes end inside its 12-byte head, while
  // 14 leave the head whole and two of its four argument bytes.
  std::vector<uint8_t> cutInHead(good.begin(), good.begin() + 16 + 20 + 5);
  std::vector<uint8_t> cutInArgs(good.begin(), good.begin() + 16 + 20 + 14);
  // End carries no arguments, so dropping 12 bytes removes exactly that record.
  std::vector<uint8_t> noEnd(good.begin(), good.end() - 12);
  const Case cases[] = {
      {"not a trace", {'B', 'M', 0, 0}, "not a device trace (no CVLTRACE header)", ""},
      {"other version", otherVersion, "device trace version 2, this program reads version 1", ""},
      {"cut in a record head", cutInHead, "", "the trace stops inside a record head at byte 36"},
      {"cut in the arguments", cutInArgs, "", "op 999 record at byte 36 runs past the end of the trace"},
      {"no End record", noEnd, "", "the trace stops without its End record (cut off)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceReader reader(c.bytes);
    std::string error;
    if (!c.openError.empty()) {
      EXPECT_FALSE(reader.Open(error));
      EXPECT_EQ(error, c.openError);
      continue;
    }
    ASSERT_TRUE(reader.Open(error));
    Record r;
    while (reader.Next(r)) {
    }
    EXPECT_EQ(reader.error(), c.walkError);
  }
}

TEST(TraceFormat, ArgumentsPastTheRecordReadAsZeroAndFail) {
  const uint8_t data[] = {1, 0, 0, 0, 9, 0};
  ArgReader a(data, sizeof data);
  EXPECT_EQ(a.U32(), 1u);
  EXPECT_TRUE(a.ok());
  EXPECT_EQ(a.U32(), 0u);  // two bytes left: not a whole word
  EXPECT_FALSE(a.ok());

  // A blob or token count larger than what remains gives nothing, not a read past the end.
  const uint8_t big[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2};
  ArgReader blob(big, sizeof big);
  // Starts nonzero so that the check for 0 proves Blob wrote it.
  uint32_t count = 1;
  EXPECT_EQ(blob.Blob(count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(blob.ok());
  // A fresh reader is needed, since the failed one would report not ok whatever Tokens did.
  ArgReader tokens(big, sizeof big);
  EXPECT_TRUE(tokens.Tokens().empty());
  EXPECT_FALSE(tokens.ok());
}

}  // namespace
}  // namespace gfx::trace
