// Parameters and records of the demo script, including damaged files.
#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "support/script_writer.h"
#include "timeline/commands.h"
#include "timeline/timeline.h"

using namespace testsupport;

namespace {

// One table row. The bytes go to ParseParams, and the size of the expected list is also the number
// of parameters that must come out.
struct ParamCase {
  const char* name;
  ByteVector bytes;
  std::vector<ScriptValue> expected;
};

// Numbers lose their fraction towards zero, so 2.9 reads as 2 and -2.9 as -2. A damaged value
// gives up only its tag or length, not the bytes behind it. FE 01 02 03 shows this: FE wants four
// bytes but three are left, 01 02 is then a text length of 258 that does not fit, and 03 lacks its
// second length byte, which makes three empty parameters.
TEST(ParseParams, EveryTagKindAndCutShortValues) {
  const ScriptValue empty;
  const std::vector<ParamCase> cases = {
      {"text number", TextParam("12.5"), {{"12.5", 12, 12.5f}}},
      {"text with blanks and sign", TextParam("  -42abc"), {{"  -42abc", -42, -42.0f}}},
      {"text without digits", TextParam("abc"), {{"abc", 0, 0.0f}}},
      {"float positive", FloatParam(2.9f), {{"", 2, 2.9f}}},
      {"float negative", FloatParam(-2.9f), {{"", -2, -2.9f}}},
      {"int", IntParam(7), {{"", 7, 7.0f}}},
      {"empty text then int", Concat({TextParam(""), IntParam(3)}), {{"", 0, 0.0f}, {"", 3, 3.0f}}},
      {"last parameter text", Concat({IntParam(1), TextParam("x")}), {{"", 1, 1.0f}, {"x", 0, 0.0f}}},
      // A short value gives an empty parameter; its bytes are read again as tags.
      {"float cut short", ByteVector{0xFE, 0x01, 0x02, 0x03}, {empty, empty, empty}},
      {"int cut short", ByteVector{0xFF, 0x00}, {empty, empty}},
      {"text without length byte", ByteVector{0x00}, {empty}},
      {"text cut short", ByteVector{0x00, 0x05, 'a', 'b'}, {empty, empty}},
      {"huge text length", ByteVector{0xFD, 0xFF, 'a'}, {empty, empty}},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParamList params = ParseParams(c.bytes);
    // Stops the test on a wrong count, because the loop below uses one index for both lists.
    ASSERT_EQ(params.size(), c.expected.size());
    for (size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(params[i].text, c.expected[i].text) << i;
      EXPECT_EQ(params[i].asInt, c.expected[i].asInt) << i;
      EXPECT_FLOAT_EQ(params[i].asFloat, c.expected[i].asFloat) << i;
    }
  }
}

TEST(ParseParams, TextStopsNumbersAtItsOwnLengthAndOutOfRangeFloatsSaturate) {
  // "7" followed by a digit outside the parameter must read as 7.
  ByteVector bytes = Concat({TextParam("7"), ByteVector{0xFF, '9', '9', '9', '9'}});
  ParamList params = ParseParams(bytes);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].asInt, 7);
  // All four bytes are 0x39, the code of '9', so this value holds in either byte order.
  EXPECT_EQ(params[1].asInt, 0x39393939);

  ParamList huge = ParseParams(Concat({FloatParam(1e20f), FloatParam(-1e20f), TextParam("99999999999")}));
  // None of these three values fits 32 bits. A plain C++ cast of such a float is undefined, so the
  // parser has to clamp to the nearest limit itself.
  EXPECT_EQ(huge[0].asInt, INT32_MAX);
  EXPECT_EQ(huge[1].asInt, INT32_MIN);
  EXPECT_EQ(huge[2].asInt, INT32_MAX);
  // Reading past the end of a list gives an empty parameter.
  EXPECT_EQ(huge[9].text, "");
  EXPECT_EQ(huge[9].asInt, 0);
}

// A record that makes no command must still be stepped over by its own length, or the record "b"
// at the end would not be found. Of the seven records only the two script ones become commands.
TEST(LoadScript, SkipsRecordsWithoutFactoryAndReadsOn) {
  Timeline timeline;
  timeline.LoadScript(Concat({
      ScriptRecord(kScript, 0, {TextParam("a")}),
      ScriptRecord(5, 10, {TextParam("no factory")}),
      ScriptRecord(-1, 10, {}),
      ScriptRecord(10, 10, {}),
      RawRecord(4, {kScript, 0, 0, 0}),  // shorter than kind and time
      RawRecord(0, {}),
      ScriptRecord(kScript, 20, {TextParam("b")}),
  }));
  // front() and back() below need a list that is not empty.
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline.Commands().front()->time, 0);
  EXPECT_EQ(timeline.Commands().back()->time, 20);
}

TEST(LoadScript, EmptyFileGivesExhaustedTimeline) {
  Timeline timeline;
  timeline.LoadScript({});
  timeline.Rewind();
  EXPECT_EQ(timeline.size(), 0u);
  EXPECT_TRUE(timeline.IsExhausted());
}

// Each file is a good record, a damaged tail and the good record again. Only the first may load:
// once a length is wrong, nothing tells where the next record starts. The three stray bytes join
// the first byte of the following record into a length far past the end.
TEST(LoadScript, DamagedLengthsStopReadingInsideTheFile) {
  const ByteVector good = ScriptRecord(kScript, 0, {TextParam("ok")});
  struct Case {
    const char* name;
    ByteVector tail;
  };
  const std::vector<Case> cases = {
      {"negative length", RawRecord(-5, {kScript, 0, 0, 0, 0})},
      {"most negative length", RawRecord(INT32_MIN, {kScript, 0, 0, 0, 0})},
      {"length past the end", RawRecord(100, {kScript, 0, 0, 0, 0})},
      {"largest length", RawRecord(INT32_MAX, {kScript, 0, 0, 0, 0})},
      {"three stray bytes", ByteVector{1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy lets AddressSanitizer catch any read past the end.
    ByteVector file = Concat({good, c.tail, good});
    Timeline timeline;
    timeline.LoadScript(file);
    EXPECT_EQ(timeline.size(), 1u);
  }
}

// The order in the file decides, not the time. A command that is not yet due holds back those
// listed after it, even when their own time has passed.
TEST(RunDueCommands, RunsInFileOrderAndNeverSkips) {
  Timeline timeline;
  timeline.LoadScript(Concat({
      ScriptRecord(kScript, 1000, {TextParam("first")}),
      ScriptRecord(kScript, 1000, {TextParam("second")}),
      ScriptRecord(kScript, 3000, {TextParam("later")}),
      ScriptRecord(kScript, 2000, {TextParam("earlier but listed after")}),
      ScriptRecord(kSetValue, 3000, {IntParam(0), IntParam(1), IntParam(2)}),
      ScriptRecord(kScript, 61234, {TextParam("end")}),
  }));
  timeline.Rewind();
  os::LogCapture log;
  // One millisecond before the first command is due.
  timeline.RunDueCommands(999);
  EXPECT_EQ(log.Text(), "");
  // The command for 2000 is due too, but it waits behind the one for 3000.
  timeline.RunDueCommands(2500);
  EXPECT_EQ(log.Text(),
            "   Command: @0:01:000 Script( first )\r\n"
            "   Command: @0:01:000 Script( second )\r\n");
  log.Clear();
  // Running the command for 3000 frees the one for 2000 in the same call. The value command for
  // 3000 is also due and adds nothing to the log.
  timeline.RunDueCommands(3000);
  EXPECT_EQ(log.Text(),
            "   Command: @0:03:000 Script( later )\r\n"
            "   Command: @0:02:000 Script( earlier but listed after )\r\n");
  EXPECT_FALSE(timeline.IsExhausted());
  log.Clear();
  // 61234 ms is 1 minute, 1 second and 234 ms, logged as 1:01:234.
  timeline.RunDueCommands(61234);
  EXPECT_EQ(log.Text(), "   Command: @1:01:234 Script( end )\r\n");
  EXPECT_TRUE(timeline.IsExhausted());
  timeline.DestroyAll();
  EXPECT_EQ(timeline.size(), 0u);
}

}  // namespace
