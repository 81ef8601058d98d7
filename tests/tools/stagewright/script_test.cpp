// stagewright script compile|decompile, run as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "support/rar_fixtures.h"
#include "support/script_writer.h"

namespace {

using testsupport::TempDir;

// Runs the script command on small files in a temporary folder and checks its text, its exit codes
// and the bytes it writes. One test takes a binary script to text and back, the other feeds it
// mistakes. Each run's output is captured in files and returned as one value.
struct ToolResult {
  int exit;
  std::string out, err;
};

// Changes into dir first, so the tests can pass bare file names and error messages show them
// without a path. Both capture files are overwritten by the next call.
ToolResult Script(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("cd '") + dir.path().string() + "' && '" + STAGEWRIGHT_PATH + "' script " +
                              args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = testsupport::ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

TEST(StagewrightScript, DecompilesAndCompilesBackToTheSameBytes) {
  TempDir dir;
  // Record kinds 2 and 9 print as Animate and Script, and times in milliseconds print as minutes,
  // seconds and thousandsths, so 1500 becomes 0:01:500. The value 0.25 is exact in a float.
  const auto script = testsupport::Concat({
      testsupport::ScriptRecord(2, 1500, {testsupport::TextParam("Fade"), testsupport::IntParam(0),
                                          testsupport::IntParam(2000), testsupport::IntParam(0),
                                          testsupport::IntParam(1), testsupport::FloatParam(0.25f)}),
      testsupport::ScriptRecord(9, 4000, {testsupport::TextParam("the end")}),
  });
  testsupport::WriteBytes(dir / "demo_script.bin", script);
  const ToolResult shown = Script(dir, "decompile demo_script.bin");
  EXPECT_EQ(shown.exit, 0) << shown.err;
  EXPECT_NE(shown.out.find("0:01:500 Animate text \"Fade\" int 0 int 2000 int 0 int 1 float 0.25\n"
                           "0:04:000 Script text \"the end\"\n"),
            std::string::npos)
      << shown.out;
  ASSERT_EQ(Script(dir, "decompile demo_script.bin -o script.txt").exit, 0);
  ASSERT_EQ(Script(dir, "compile script.txt -o again.bin").exit, 0);
  EXPECT_EQ(testsupport::ReadBytes(dir / "again.bin"), script);
}

TEST(StagewrightScript, MistakesAndWrongUsage) {
  TempDir dir;
  // The first line is valid, so the error must count lines and name the second.
  testsupport::WriteBytes(dir / "bad.txt", testsupport::Bytes("0 Script text \"ok\"\n1:00:000 Blur\n"));
  const ToolResult bad = Script(dir, "compile bad.txt -o out.bin");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_EQ(bad.err, "stagewright: bad.txt: line 2: unknown command kind \"Blur\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
  // Exit code 2 marks a wrong command line, here a compile without -o and an unknown verb. Code 1
  // marks input that could not be processed.
  EXPECT_EQ(Script(dir, "compile bad.txt").exit, 2);
  EXPECT_EQ(Script(dir, "translate bad.txt").exit, 2);
  EXPECT_EQ(Script(dir, "decompile missing.bin").exit, 1);
}

}  // namespace
