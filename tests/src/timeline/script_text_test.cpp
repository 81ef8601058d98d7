// The readable text form of the demo script.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "animation/controller.h"
#include "support/script_writer.h"
#include "timeline/commands.h"
#include "timeline/script_text.h"

using namespace testsupport;

namespace {

// The two directions are not mirror images as text. Comments and blank lines leave no record, and
// a # inside quotes belongs to the text. Going back, 250 is written as 0:00:250, while the
// negative time -40 stays a plain number and so does kind 5.
TEST(ScriptText, CompilesTheReadableForm) {
  const std::string text =
      "# intro\n"
      "0:10:000 Animate text \"Scene\" int 500 int 2000 int 0 int 2 text \"city\"  # comment\n"
      "\n"
      "  250 Script text \"say \\\"hi\\\" # not a comment\\x01\"\r\n"
      "-40 5 float 0.5 float -2.5\n";
  const ByteVector expected = Concat({
      ScriptRecord(kAnimate, 10000,
                   {TextParam("Scene"), IntParam(500), IntParam(2000), IntParam(0), IntParam(2), TextParam("city")}),
      ScriptRecord(kScript, 250, {TextParam("say \"hi\" # not a comment\x01")}),
      ScriptRecord(5, -40, {FloatParam(0.5f), FloatParam(-2.5f)}),
  });
  EXPECT_EQ(CompileScript(text), expected);
  EXPECT_EQ(DecompileScript(expected),
            "# time kind parameters (int, float, text, keys(...)); one command per line\n"
            "0:10:000 Animate text \"Scene\" int 500 int 2000 int 0 int 2 text \"city\"\n"
            "0:00:250 Script text \"say \\\"hi\\\" # not a comment\\x01\"\n"
            "-40 5 float 0.5 float -2.5\n");
}

// Starts from bytes, not from text, so whatever the readable form cannot express shows up as a
// changed byte. Comparing bytes also covers values that == on floats would miss: a NaN never
// equals itself, and -0.0f equals 0.0f.
TEST(ScriptText, DecompileThenCompileGivesTheSameBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN with extra bits set. Writing it simply as "nan" would lose them.
  uint32_t oddNanBits = 0x7FC12345;
  float oddNan;
  std::memcpy(&oddNan, &oddNanBits, 4);
  // The text with control characters is given its length of 7, since it starts with a zero byte
  // that would otherwise end it at once. The 300 letters need both length bytes (0x012C). The
  // damaged files hold records too short for kind and time, a cut-off int, a negative length, a
  // length past the end and stray bytes.
  const std::vector<ByteVector> files = {
      {},
      Concat({ScriptRecord(kEnableChannel, 61234, {IntParam(3), IntParam(-1)}),
              ScriptRecord(kSetValue, 0, {IntParam(INT32_MIN), IntParam(INT32_MAX), FloatParam(0.1f)}),
              ScriptRecord(kScript, 1, {TextParam(""), TextParam(std::string("\0\n\r\t\\\xff\x7f", 7))}),
              ScriptRecord(-128, INT32_MIN, {FloatParam(nan), FloatParam(oddNan), FloatParam(-0.0f), FloatParam(1e-45f)}),
              ScriptRecord(kEnableClear, INT32_MAX, {}), ScriptRecord(kScript, 0, {TextParam(std::string(300, 'x'))})}),
      // Damaged pieces are kept byte for byte.
      Concat({ScriptRecord(kScript, 5, {TextParam("ok")}), RawRecord(3, {1, 2, 3}),
              RawRecord(8, {kScript, 0, 0, 0, 0, 0xFF, 1, 2}), RawRecord(-7, {9, 9}), ByteVector{1, 2}}),
      Concat({ScriptRecord(kScript, 5, {}), RawRecord(50, {kScript, 1})}),
      ByteVector{0xAB},
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string text = DecompileScript(files[i]);
    EXPECT_EQ(CompileScript(text), files[i]) << "file " << i << ":\n" << text;
  }
}

// Messages are compared whole, so a change of wording in the compiler has to be made here too. The
// first case has its mistake on the second line, which shows that lines are counted.
TEST(ScriptText, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Keys count from 1, and an empty place between two commas counts as a key. A key takes one
  // value or three, so "5 linear 1 2" is refused. 2147483648 is one more than the largest 32-bit
  // int.
  const Case cases[] = {
      {"0 Script text \"a\"\n0:1:000 Script\n", "line 2: bad time \"0:1:000\" (m:ss:mmm or milliseconds)"},
      {"0:00:060x Script", "line 1: bad time \"0:00:060x\" (m:ss:mmm or milliseconds)"},
      {"10", "line 1: command kind missing"},
      {"10 Fade", "line 1: unknown command kind \"Fade\""},
      {"10 128", "line 1: unknown command kind \"128\""},
      {"10 Script text hello", "line 1: text must be in double quotes"},
      {"10 Script text \"open", "line 1: text has no closing quote"},
      {"10 Script text \"\\q\"", "line 1: unknown escape \\q"},
      {"10 Script int 2147483648", "line 1: bad int \"2147483648\""},
      {"10 Script float 1.5x", "line 1: bad float \"1.5x\""},
      {"10 Script double 1", "line 1: unknown parameter type \"double\" (int, float, text or keys(...))"},
      {"1 Script keys(0 linear 1", "line 1: keys( has no closing )"},
      {"1 Script keys(0 linear 1)x", "line 1: keys(...) must be followed by a blank"},
      {"1 Script keys(0 linear)", "line 1: keys(...) key 1: expected TIME TYPE VALUE [VALUE1 VALUE2]"},
      {"1 Script keys(0 step 1, 5 linear 1 2)", "line 1: keys(...) key 2: expected TIME TYPE VALUE [VALUE1 VALUE2]"},
      {"1 Script keys(0 step 1,, 5 step 2)", "line 1: keys(...) key 2: expected TIME TYPE VALUE [VALUE1 VALUE2]"},
      {"1 Script keys(0 step 1,)", "line 1: keys(...) ends with a comma"},
      {"1 Script keys(0.5 step 1)", "line 1: keys(...) key 1: bad time \"0.5\" (milliseconds)"},
      {"1 Script keys(0 cubic 1)", "line 1: keys(...) key 1: bad type \"cubic\" (bezier, step, linear, hermite or 0-255)"},
      {"1 Script keys(0 256 1)", "line 1: keys(...) key 1: bad type \"256\" (bezier, step, linear, hermite or 0-255)"},
      {"1 Script keys(0 step one)", "line 1: bad float \"one\""},
      {"raw 0G", "line 1: raw holds a character that is not a hex digit"},
      {"raw ABC", "line 1: raw needs an even number of hex digits"},
  };
  for (const Case& c : cases) {
    // Caught by hand because the message matters and not just the type. An exception of another
    // type leaves the loop and fails the test.
    try {
      CompileScript(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ScriptTextError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // The first length byte of a text is also its tag, and 0xFE and 0xFF already mean float and int.
  // The longest text is therefore 0xFDFF (65023) bytes, and this one has 0xFE00, one more.
  EXPECT_THROW(CompileScript("0 Script text \"" + std::string(0xFE00, 'a') + "\""), ScriptTextError);
}

// Controller arguments written as key lists compile to the record text the controllers read,
// and exactly that text decompiles to keys(...) again.
TEST(ScriptText, KeyListsAreControllerRecords) {
  const std::string line =
      "0:01:000 Animate text \"Fade\" keys(0 linear 0, 1000 linear 10, 2000 bezier 1 0.5 -2, 3000 7 bits:7FC00001) "
      "keys() int 4\n";
  const ByteVector bytes = CompileScript(line);
  // Guards the fixed offsets read below, the highest being 16.
  ASSERT_GT(bytes.size(), 20u);
  // The first text parameter after "Fade": 2-byte big-endian length, then the text.
  const size_t at = 4 + 5 + 2 + 4;
  // The offset is 15: 4 bytes of record length, 5 of kind and time, 2 of text length and the 4
  // letters of "Fade".
  const size_t length = size_t(bytes[at]) << 8 | bytes[at + 1];
  const std::string text(bytes.begin() + long(at + 2), bytes.begin() + long(at + 2 + length));
  animation::Controller1D controller(0.0f);
  controller.Unpack(text);
  // Halfway between 0 at time 0 and 10 at time 1000.
  EXPECT_FLOAT_EQ(controller.Evaluate(500), 5.0f);
  // Halfway from 10 to 1 on a straight line, although the key at 2000 that ends this stretch is a
  // bezier one.
  EXPECT_FLOAT_EQ(controller.Evaluate(1500), 5.5f);
  EXPECT_EQ(controller.Pack(), text);  // the controllers' own serialisation, byte for byte

  const std::string back = DecompileScript(bytes);
  EXPECT_NE(back.find("0:01:000 Animate text \"Fade\" keys(0 linear 0, 1000 linear 10, 2000 bezier 1 0.5 -2, "
                      "3000 7 bits:7FC00001) keys() int 4\n"),
            std::string::npos)
      << back;
  EXPECT_EQ(CompileScript(back), bytes);

  // Text that is not exactly such a record stays text: another key order, lower-case hex.
  std::string lower = text;
  // 0000803F is 1.0f (0x3F800000) with its low byte first. If the digits were not in the text,
  // replace() would throw, so the case cannot pass without testing anything.
  lower.replace(lower.find("0000803F"), 8, "0000803f");
  for (const std::string& other : {lower, std::string("4 Type 12 Controller1D\r\n1 0 0 \r\n"),
                                   std::string("4 Type 12 Controller1D")}) {
    const ByteVector script = ScriptRecord(kAnimate, 0, {TextParam(other)});
    const std::string decompiled = DecompileScript(script);
    // The search starts at the first line break because the header line itself contains " keys(".
    EXPECT_EQ(decompiled.find(" keys(", decompiled.find('\n')), std::string::npos) << decompiled;
    // This is why such text must stay text: a key list would be packed again in the standard form,
    // and the bytes would differ.
    EXPECT_EQ(CompileScript(decompiled), script);
  }
}

}  // namespace
