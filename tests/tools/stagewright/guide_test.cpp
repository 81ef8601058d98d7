// What the guide builds on: the starter folder of `new` plays cleanly, and the reference of
// effects in docs/ is what the effects' descriptions say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stagewright_run.h"
#include "support/rar_fixtures.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

TEST(Guide, TheReferenceOfEffectsIsWhatTheDescriptionsSay) {
  TempDir dir;
  const Outcome printed = RunStagewright(dir, "effects");
  ASSERT_EQ(printed.exit, 0) << printed.err;
  const auto file = ReadBytes(fs::path(CORVALITH_SOURCE_DIR) / "docs" / "effects.md");
  // On a difference: build/stagewright effects > docs/effects.md
  EXPECT_EQ(printed.out, std::string(file.begin(), file.end()));
  for (const char* effect : {"Blur", "CrossFade", "DeformTarget", "Fade", "Frame", "Image", "Noise", "RadialBlur",
                             "Scene", "StencilWorks"})
    EXPECT_NE(printed.out.find(std::string("\n## ") + effect + "\n"), std::string::npos) << effect;
}

TEST(Guide, NewWritesAFolderThatChecksCleanlyAndBuilds) {
  TempDir dir;
  const Outcome made = RunStagewright(dir, "new '" + (dir / "mydemo").string() + "'");
  ASSERT_EQ(made.exit, 0) << made.err;
  const Outcome check = RunStagewright(dir, "check '" + (dir / "mydemo").string() + "'");
  EXPECT_EQ(check.exit, 0) << check.err;
  EXPECT_EQ(check.out.find("warning"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("effect Blur: 0:00:000\n"), std::string::npos) << check.out;
  WriteBytes(dir / "player", FakePlayer());
  const Outcome build = RunStagewright(dir, "build '" + (dir / "mydemo").string() + "' -o '" + (dir / "out").string() +
                                             "' --player '" + (dir / "player").string() + "'");
  EXPECT_EQ(build.exit, 0) << build.err;
  EXPECT_EQ(build.err, "");
  // It writes only into a new or empty folder.
  const Outcome again = RunStagewright(dir, "new '" + (dir / "mydemo").string() + "'");
  EXPECT_EQ(again.exit, 1);
  EXPECT_NE(again.err.find("exists and is not an empty folder"), std::string::npos) << again.err;
}

// What a new user types first: every command answers --help and --version.
TEST(Guide, CommandsAnswerHelpAndVersion) {
  TempDir dir;
  const Outcome help = RunStagewright(dir, "render --help");
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out.rfind("usage: stagewright render DEMO -o OUT.mp4", 0), 0u) << help.out;
  for (const char* args : {"--version", "render --version", "check x --version"}) {
    const Outcome version = RunStagewright(dir, args);
    EXPECT_EQ(version.exit, 0) << args;
    EXPECT_EQ(version.out, "stagewright " CORVALITH_VERSION "\n") << args;
  }
}

}  // namespace
