// stagewright shader assemble and disassemble, run as the built program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/rar_fixtures.h"

namespace {

using testsupport::TempDir;

// Runs the shader command on short sources and checks the token bytes, the text that comes back
// and the errors. Assembling writes the file that disassembling then reads, so the second step
// depends on the first having succeeded.
struct Outcome {
  int exit;
  std::string err;
};

Outcome Shader(const TempDir& dir, const std::string& args) {
  const auto err = dir / "stderr.txt";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' shader " + args + " 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  const auto bytes = testsupport::ReadBytes(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

// The source is already in the form the disassembler prints, down to spacing and the last newline,
// so the text can be compared whole.
TEST(ShaderCommand, AssemblesToLittleEndianTokensAndBack) {
  TempDir dir;
  const std::string text = "vs.1.1\nm4x4 oPos, v0, c0\nmov oD0, c4.x\n";
  testsupport::WriteBytes(dir / "a.vsh", testsupport::Bytes(text));
  const std::string in = (dir / "a.vsh").string(), out = (dir / "a.vso").string(), back = (dir / "b.vsh").string();
  ASSERT_EQ(Shader(dir, "assemble '" + in + "' -o '" + out + "'").exit, 0);
  const auto tokens = testsupport::ReadBytes(dir / "a.vso");
  // The version token is 0xFFFE0101 and the m4x4 opcode 0x14, each stored as 32 bits with the low
  // byte first.
  const std::vector<uint8_t> start = {0x01, 0x01, 0xFE, 0xFF, 0x14, 0x00, 0x00, 0x00};  // vs.1.1, m4x4
  // Must stop the test on a short file, as std::equal reads eight bytes from tokens without
  // checking its end.
  ASSERT_GE(tokens.size(), start.size());
  EXPECT_TRUE(std::equal(start.begin(), start.end(), tokens.begin()));
  ASSERT_EQ(Shader(dir, "disassemble '" + out + "' -o '" + back + "'").exit, 0);
  const auto again = testsupport::ReadBytes(dir / "b.vsh");
  EXPECT_EQ(std::string(again.begin(), again.end()), text);
}

TEST(ShaderCommand, MalformedInputFailsWithItsLine) {
  TempDir dir;
  testsupport::WriteBytes(dir / "bad.psh", testsupport::Bytes("ps.1.1\ntex t0\nmul r0, t0, q1\n"));
  const Outcome bad = Shader(dir, "assemble '" + (dir / "bad.psh").string() + "' -o '" + (dir / "x").string() + "'");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.err.find("line 3: bad source register \"q1\""), std::string::npos) << bad.err;
  // Tokens are four bytes long, so three bytes cannot make one.
  testsupport::WriteBytes(dir / "odd.pso", {1, 2, 3});
  EXPECT_EQ(Shader(dir, "disassemble '" + (dir / "odd.pso").string() + "' -o '" + (dir / "y").string() + "'").exit, 1);
  EXPECT_EQ(Shader(dir, "assemble only-one-argument").exit, 2);
}

}  // namespace
