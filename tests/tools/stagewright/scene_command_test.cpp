// stagewright scene, run as the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/rar_fixtures.h"
#include "support/scene_writer.h"

namespace {

using namespace testsupport;

// exit is the program's exit status, or -1 when it did not exit normally, so a crash can't pass
// for an expected status of 0 or 1.
struct Outcome {
  int exit;
  std::string out, err;
};

// Runs the command through the shell with both streams redirected into files in dir, then reads
// them back. args goes into the command line as it is, so callers quote their paths themselves.
// Each call overwrites the two files, but the returned Outcome keeps its own copies of the text.
Outcome SceneCommand(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' scene " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  auto text = [](const std::filesystem::path& p) {
    const auto bytes = ReadBytes(p);
    return std::string(bytes.begin(), bytes.end());
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

}  // namespace

TEST(StagewrightScene, PrintsMaterialsAndTheTree) {
  TempDir dir;
  SceneWriter w;
  w.sceneLength = 5000;
  w.Material("wood", {1, 2, 3}, {4, 5, 6}, "wood.png");
  w.Object(5, "cam", kNoIndex, CameraBody(2));
  // Ids count from 0 in the order of the Object calls: cam is 0, box 1 and base 2. So box names a
  // parent that is written after it, and must still be printed beneath base. Material 9 is past
  // the end of the table, which is why the expected line shows the default.
  w.Object(2, "box", 2, MeshBody(0, 9, "box.geo"));
  w.Object(0, "base", kNoIndex, GroupBody());
  WriteBytes(dir / "room.scn", w.Build());
  const Outcome o = SceneCommand(dir, "'" + (dir / "room.scn").string() + "'");
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(o.out,
            "Scene \"room.scn\": length 5000, 1 cameras, 0 lights, 0 mapped lights, 0 particle systems\n"
            "Materials:\n"
            "  0 \"wood\" diffuse FF010203 ambient FF040506 texture \"wood.png\"\n"
            "  1 \"<Volumetric Lights>\" diffuse FFFFFFFF ambient FFFFFFFF texture \"volumetric.png\"\n"
            "  2 \"<Default>\" diffuse FF7F7F7F ambient FF7F7F7F texture \"default.png\"\n"
            "Objects:\n"
            "  \"cam\" Camera far 1000 target \"base\"\n"
            "  \"base\" Object\n"
            "    \"box\" GeomObject geometry \"box.geo\" material \"<Default>\"\n");

  // The writer still holds the three objects above, so this one gets id 3 and names itself.
  w.Object(0, "loop", 3, GroupBody());  // its own parent
  WriteBytes(dir / "bad.scn", w.Build());
  const Outcome bad = SceneCommand(dir, "'" + (dir / "bad.scn").string() + "'");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.err.find("Scene \"bad.scn\" is damaged\r\nObject is its own ancestor (id 3)"), std::string::npos)
      << bad.err;
}

// A chain of parents thousands deep: the indentation stops growing, each line stays short
// and deeper lines carry their depth.
TEST(StagewrightScene, ADeepChainPrintsBoundedLines) {
  TempDir dir;
  SceneWriter w;
  const int depth = 3000;
  w.Object(5, "cam", kNoIndex, CameraBody(2));
  // The camera takes id 0, so node i has id i + 1 and its parent id i is the node before it; n0 is
  // a root.
  for (int i = 0; i < depth; ++i) w.Object(0, "n" + std::to_string(i), i == 0 ? kNoIndex : uint16_t(i), GroupBody());
  WriteBytes(dir / "deep.scn", w.Build());
  const Outcome o = SceneCommand(dir, "'" + (dir / "deep.scn").string() + "'");
  ASSERT_EQ(o.exit, 0) << o.err;
  size_t longest = 0, lines = 0;
  for (size_t start = 0, end; start < o.out.size(); start = end + 1, ++lines) {
    end = o.out.find('\n', start);
    longest = std::max(longest, end - start);
  }
  EXPECT_EQ(lines, 4u + depth);  // the summary, "Materials:", the default material, "Objects:", the camera
  // The longest line is n2999's: 66 spaces, 13 characters of depth label and 14 of name and type,
  // 93 in all. Unbounded, its indentation alone would be 6000.
  EXPECT_LT(longest, 100u);
  // Roots are indented by two spaces and each level adds two, so n32 stands at 2 + 2 * 32 = 66,
  // without a depth label.
  EXPECT_NE(o.out.find("\n                                                                  \"n32\" Object\n"),
            std::string::npos);
  // Same indentation as n32, so only the label tells the depth.
  EXPECT_NE(o.out.find("\n                                                                  [depth 2999] \"n2999\" "
                       "Object\n"),
            std::string::npos);
}
