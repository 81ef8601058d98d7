// stagewright profile, run as the built program on a small demo of two sections.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/cube_scene.h"
#include "stagewright_run.h"
#include "support/rar_fixtures.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

Outcome Profile(const TempDir& dir, const std::string& args) { return RunStagewright(dir, "profile " + args); }

// The row of a table that starts with name: its columns after the name.
std::vector<std::string> Row(const std::string& table, const std::string& name) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + " ", 0) != 0) continue;
    std::istringstream words(line.substr(name.size()));
    std::vector<std::string> columns;
    for (std::string w; words >> w;) columns.push_back(w);
    return columns;
  }
  return {};
}

// Two sections: a full-screen fade for one second, then a second, half-strong fade over it.
// The second section draws more and shades one more screen of fragments per frame.
TEST(StagewrightProfile, TablesPerSectionAndEffectKindWithFragmentsPerPixel) {
  TempDir dir;
  fs::create_directories(dir / "demo");
  std::ofstream(dir / "demo" / "script.txt")
      << "0 Script text \"Calm\"\n"
         "0 Animate text \"Fade\" int 0 int 2000 int 0 int 1 int 255 keys(0 step 1)\n"
         "1000 Script text \"Busy\"\n"
         "1000 Animate text \"Fade\" int 0 int 1000 int 0 int 0 int 16777215 keys(0 step 0.5)\n";
  const Outcome run = Profile(dir, "'" + (dir / "demo").string() + "' --size 64x48 --to 1500");
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("at 64x48, 45 frames in fixed steps of 1/30 s"), std::string::npos) << out;
  const size_t perKind = out.find("Per effect kind");
  ASSERT_NE(perKind, std::string::npos) << out;
  const std::string sections = out.substr(0, perKind), kinds = out.substr(perKind);
  // Columns: frames, total s, share, ms each, worst ms, cpu ms, draws, blocks, switches, frags/px.
  const auto calm = Row(sections, "Calm"), busy = Row(sections, "Busy");
  ASSERT_EQ(calm.size(), 10u) << out;
  ASSERT_EQ(busy.size(), 10u) << out;
  EXPECT_EQ(calm[0], "30");
  EXPECT_EQ(busy[0], "15");
  EXPECT_GT(std::stod(busy[6]), std::stod(calm[6]));  // more draws per frame
  EXPECT_GE(std::stod(calm[9]), 1.0);
  EXPECT_GT(std::stod(busy[9]), std::stod(calm[9]) + 0.4);
  const auto fade = Row(kinds, "Fade");
  ASSERT_EQ(fade.size(), 10u) << out;
  EXPECT_EQ(fade[0], "60");  // 45 + 15 draws of the effect
  EXPECT_TRUE(std::regex_search(out, std::regex("Whole run: 45 frames in [0-9.]+ s, [0-9.]+ frames per second")))
      << out;
  EXPECT_FALSE(Row(kinds, "(outside effects)").empty()) << out;
  EXPECT_EQ(out.find("Per scene pass"), std::string::npos) << out;  // no scene, no pass table
  // Slowest first: the share column never grows down a table.
  for (const std::string& table : {sections, kinds}) {
    double last = 101;
    const std::regex share(" ([0-9.]+)% ");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), share); it != std::sregex_iterator(); ++it) {
      const double value = std::stod((*it)[1]);
      EXPECT_LE(value, last) << table;
      last = value;
    }
  }

  const Outcome bad = Profile(dir, "'" + (dir / "demo").string() + "' --fps 25");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.err.find("stagewright: --fps wants 30 or 60: 25"), std::string::npos) << bad.err;
}

// A scene drawn for half a second: a table of its passes, inside the Scene effect's figures.
TEST(StagewrightProfile, TableOfScenePasses) {
  TempDir dir;
  WriteCubeScene(dir / "demo");
  std::ofstream(dir / "demo" / "script.txt")
      << "0 Script text \"Cube\"\n"
         "0 Animate text \"Scene\" int 0 int 2000 int 0 int 7 text \"room.scn\" int 0\n";
  const Outcome run = Profile(dir, "'" + (dir / "demo").string() + "' --size 64x48 --to 500");
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::string& out = run.out;
  const size_t perPass = out.find("Per scene pass");
  ASSERT_NE(perPass, std::string::npos) << out;
  const std::string passes = out.substr(perPass), kinds = out.substr(0, perPass);
  const auto scene = Row(kinds.substr(kinds.find("Per effect kind")), "Scene");
  const auto animation = Row(passes, "room.scn animation"), opaque = Row(passes, "room.scn opaque");
  ASSERT_EQ(scene.size(), 10u) << out;
  ASSERT_EQ(animation.size(), 10u) << out;
  ASSERT_EQ(opaque.size(), 10u) << out;
  EXPECT_EQ(opaque[0], "15");  // once a frame
  EXPECT_EQ(animation[0], "15");
  EXPECT_EQ(animation[6], "0.0");  // the animation step draws nothing
  EXPECT_GE(std::stod(opaque[6]), 1.0);  // the cube
  EXPECT_GT(std::stod(opaque[9]), 0.0);
  EXPECT_LE(std::stod(opaque[9]), std::stod(scene[9]));  // a part of the scene's fragments
  // Nothing in this scene casts shadows, reflects or is see-through.
  for (const char* pass : {"shadows", "environment", "translucent", "projections"})
    EXPECT_TRUE(Row(passes, std::string("room.scn ") + pass).empty()) << pass << "\n" << out;
}

}  // namespace
