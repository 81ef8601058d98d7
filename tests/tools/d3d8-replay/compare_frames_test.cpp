// compare-frames: the per-pixel tolerance, the share of pixels a frame may have off, the
// summary line, the pictures of the worst frames and the first differing draw.
#include <gtest/gtest.h>

#include <fstream>

#include "frames.h"
#include "support/paths.h"

namespace d3d8test {
namespace {

namespace fs = std::filesystem;

class CompareFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("compare-frames-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ours");
    fs::create_directories(dir_ / "theirs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A 40 x 50 grey picture (2000 pixels) and the same with `changed` pixels raised by `by`.
  void Pair(const std::string& name, int changed, int by) {
    Rgb a{40, 50, std::vector<uint8_t>(40 * 50 * 3, 100)};
    Rgb b = a;
    for (int i = 0; i < changed; ++i) b.pixels[size_t(i) * 3 + 1] = uint8_t(100 + by);
    WritePng(dir_ / "ours" / name, a);
    WritePng(dir_ / "theirs" / name, b);
  }
  Outcome Compare(const std::string& extra = "") {
    return RunCommand((testsupport::BinaryDir() / "compare-frames").string() + " " + (dir_ / "ours").string() +
                      " " + (dir_ / "theirs").string() + " " + extra);
  }
  fs::path dir_;
};

TEST_F(CompareFramesTest, FramesWithinAndOverTheTolerance) {
  // Every pixel off by 8: within. 10 of 2000 pixels (0.5 %) off by 9: still within; 11
  // (0.55 %): over. One pixel off by 150 counts as one pixel.
  Pair("frame000010.png", 2000, 8);
  Pair("frame000020.png", 10, 9);
  Pair("frame000030.png", 11, 9);
  Pair("frame000040.png", 1, 150);
  const Outcome run = Compare("-o " + (dir_ / "worst").string() + " --worst 2");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(LastLine(run.output),
            "compare: 3 of 4 frames within tolerance (worst frame 30: 0.55 % of pixels off by more than 8)");
  EXPECT_NE(run.output.find("frame000040.png  largest 150  off   0.050 %"), std::string::npos) << run.output;
  // The worst frame side by side: ours | theirs | difference, red where off.
  const Rgb worst = ReadPng(dir_ / "worst" / "worst-frame000030.png");
  ASSERT_EQ(worst.width, 3 * 40 + 8);
  EXPECT_EQ(worst.At(0, 0), (std::array<int, 3>{100, 100, 100}));
  EXPECT_EQ(worst.At(44, 0), (std::array<int, 3>{100, 109, 100}));
  EXPECT_EQ(worst.At(88, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(worst.At(88, 1), (std::array<int, 3>{0, 0, 0}));
  EXPECT_TRUE(fs::exists(dir_ / "worst" / "worst-frame000020.png"));
  EXPECT_FALSE(fs::exists(dir_ / "worst" / "worst-frame000010.png"));
}

TEST_F(CompareFramesTest, AllWithinExitsZeroAndTheTolerancesCanChange) {
  Pair("frame000001.png", 2000, 8);
  Outcome run = Compare();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(LastLine(run.output),
            "compare: 1 of 1 frames within tolerance (worst frame 1: 0.00 % of pixels off by more than 8)");
  run = Compare("--tolerance 7 --share 100");
  EXPECT_EQ(LastLine(run.output),
            "compare: 1 of 1 frames within tolerance (worst frame 1: 100.00 % of pixels off by more than 7)");
}

TEST_F(CompareFramesTest, DrawByDrawNamesTheFirstDrawOverTheToleranceWithItsStates) {
  Pair("draw0001.png", 0, 0);
  Pair("draw0002.png", 500, 40);
  Pair("draw0003.png", 2000, 40);
  std::ofstream(dir_ / "theirs" / "draws.txt") << "draw 1: DrawPrimitiveUP at byte 100\n  RS 7 = 0x1\n"
                                                  "draw 2: DrawPrimitive at byte 200\n  RS 27 = 0x1\n"
                                                  "draw 3: DrawPrimitive at byte 300\n";
  const Outcome run = Compare("--draws");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "first draw over the tolerance: draw 2 (25.00 % of pixels off by more than 8, largest 40)\n"
            "draw 2: DrawPrimitive at byte 200\n  RS 27 = 0x1\n");
}

TEST_F(CompareFramesTest, NothingInCommonIsAnError) {
  Pair("frame000001.png", 0, 0);
  fs::rename(dir_ / "theirs" / "frame000001.png", dir_ / "theirs" / "frame000002.png");
  const Outcome run = Compare();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("nothing to compare"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace d3d8test
