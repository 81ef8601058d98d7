// Device traces of the sample demo: a frame-dump run of the player recorded through
// CORVALITH_TRACE and replayed by stagewright replay gives the dumped pictures byte for
// byte, and with GL debug output on the driver reports nothing; stagewright trace numbers
// the frames of --from to --to as the dump does; stagewright compare tells frames within
// the tolerance from frames beyond it; and Mesa's two software drivers draw a traced
// scene frame alike.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "remembered_settings.h"
#include "support/rar_fixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEvery = 15;
constexpr int kUntil = 61;  // two seconds of the opening at 30 frames a second

struct Outcome {
  int exit = -1;
  std::string out;
};

Outcome Shell(const std::string& command, const fs::path& output) {
  const int status = std::system((command + " >'" + output.string() + "' 2>&1").c_str());
  const auto bytes = testsupport::ReadBytes(output);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

std::string Frame(int number, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "frame%06d%s", number, suffix);
  return name;
}

struct Rgb {
  int width = 0, height = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> pixels{nullptr, stbi_image_free};
  size_t Bytes() const { return size_t(width) * height * 3; }
};

Rgb Load(const fs::path& path) {
  Rgb image;
  int channels = 0;
  image.pixels.reset(stbi_load(path.c_str(), &image.width, &image.height, &channels, 3));
  return image;
}

TEST(SampleDemoTrace, ADumpRunReplaysToTheDumpedPicturesByteForByte) {
  testsupport::TempDir dir;
  const auto config = WriteRememberedSettings(dir.path());
  const auto work = dir / "work";
  fs::create_directory(work);
  const auto trace = dir / "run.cvt";
  const Outcome play = Shell("cd '" + work.string() + "' && XDG_CONFIG_HOME='" + config.string() +
                             "' CORVALITH_DUMP_EVERY=" + std::to_string(kEvery) + " CORVALITH_DUMP_UNTIL=" +
                             std::to_string(kUntil) + " CORVALITH_TRACE='" + trace.string() + "' CORVALITH_LOG='" +
                             (dir / "log.txt").string() + "' '" CORVALITH_DEMO_PATH "' --dump-to-bmp",
                         dir / "play.txt");
  ASSERT_EQ(play.exit, 0) << play.out;
  const Outcome replay = Shell("'" STAGEWRIGHT_PATH "' replay '" + trace.string() + "' -o '" + (dir / "replay").string() +
                               "' --every " + std::to_string(kEvery),
                           dir / "replay.txt");
  ASSERT_EQ(replay.exit, 0) << replay.out;
  EXPECT_NE(replay.out.find("5 frames written (frame000001 to frame000061)"), std::string::npos) << replay.out;
  EXPECT_NE(replay.out.find(", 0 results differ from the recording"), std::string::npos) << replay.out;

  for (int frame = 1; frame <= kUntil; frame += kEvery) {
    SCOPED_TRACE(Frame(frame, ""));
    const Rgb dumped = Load(work / Frame(frame, ".bmp"));
    const Rgb replayed = Load(dir / "replay" / Frame(frame, ".png"));
    ASSERT_TRUE(dumped.pixels && replayed.pixels);
    ASSERT_EQ(dumped.width, replayed.width);
    ASSERT_EQ(dumped.height, replayed.height);
    EXPECT_EQ(0, std::memcmp(dumped.pixels.get(), replayed.pixels.get(), dumped.Bytes()));
  }
  // Again with GL debug output: our back end makes the driver report nothing.
  const Outcome debug = Shell("CORVALITH_GL_DEBUG=1 '" STAGEWRIGHT_PATH "' replay '" + trace.string() + "' -o '" +
                                  (dir / "debug").string() + "' --every " + std::to_string(kUntil),
                              dir / "debug.txt");
  EXPECT_EQ(debug.exit, 0) << debug.out;
  EXPECT_NE(debug.out.find("; GL debug output: 0 messages, 0 errors"), std::string::npos) << debug.out;

  // The last one shows the opening's text: a comparison of two empty pictures proves nothing.
  const Rgb last = Load(work / Frame(kUntil, ".bmp"));
  size_t lit = 0;
  for (size_t i = 0; i < last.Bytes(); ++i) lit += last.pixels.get()[i] > 64;
  EXPECT_GT(lit, 1000u);

  // stagewright compare: the two folders agree; a changed picture is found and named.
  const std::string compare = "'" STAGEWRIGHT_PATH "' compare '" + work.string() + "' '" + (dir / "replay").string() + "'";
  const Outcome same = Shell(compare, dir / "compare.txt");
  EXPECT_EQ(same.exit, 0) << same.out;
  EXPECT_NE(same.out.find("compare: 5 of 5 frames within tolerance (worst frame 1: 0.000 % of pixels off by more than 8)"),
            std::string::npos)
      << same.out;
  Rgb changed = Load(dir / "replay" / Frame(16, ".png"));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) changed.pixels.get()[(size_t(y) * changed.width + x) * 3] ^= 0x80;  // 1600 pixels
  ASSERT_TRUE(stbi_write_png((dir / "replay" / Frame(16, ".png")).c_str(), changed.width, changed.height, 3,
                             changed.pixels.get(), changed.width * 3));
  const Outcome differ = Shell(compare + " --diff '" + (dir / "diff").string() + "'", dir / "compare.txt");
  EXPECT_EQ(differ.exit, 1) << differ.out;
  EXPECT_NE(differ.out.find("compare: 4 of 5 frames within tolerance (worst frame 16: 0.521 % of pixels off by more "
                            "than 8)"),
            std::string::npos)
      << differ.out;
  EXPECT_TRUE(fs::exists(dir / "diff" / "diff000016.png"));
}

// The same trace through Mesa's two software drivers gives the same pictures within the
// comparison's tolerance: a scene frame (CORVALITH_TRACE on render-frame: the loading screen,
// then the frame) of the hall's distant oblique floor under the projected light, and of the
// chrome room's stained-glass light and mirror ball, where the drivers' own levels of detail
// differ (0.76 % and 0.91 % of the pixels off before the device computed them itself).
// softpipe's replay runs with GL debug output: it reports nothing either.
TEST(SampleDemoTrace, SceneFramesReplayOnSoftpipeAsOnLlvmpipe) {
  testsupport::TempDir dir;
  const struct {
    const char* name;
    const char* arguments;
  } shots[] = {{"hall", "hall.scn --time 3000"}, {"chrome", "chrome.scn --time 5000"}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    const auto trace = dir / (std::string(shot.name) + ".cvt");
    const Outcome traced = Shell("CORVALITH_TRACE='" + trace.string() + "' '" STAGEWRIGHT_PATH "' render-frame '" CORVALITH_DEMO_PATH
                                 "' " + shot.arguments + " --size 640x480 -o '" + (dir / "drawn.png").string() + "'",
                                 dir / "trace.txt");
    ASSERT_EQ(traced.exit, 0) << traced.out;
    const auto llvmpipe = dir / (std::string(shot.name) + "-llvmpipe"), softpipe = dir / (std::string(shot.name) + "-softpipe");
    const std::string replay = "'" STAGEWRIGHT_PATH "' replay '" + trace.string() + "' -o ";
    const Outcome one = Shell("GALLIUM_DRIVER=llvmpipe " + replay + "'" + llvmpipe.string() + "'", dir / "replay.txt");
    ASSERT_EQ(one.exit, 0) << one.out;
    const Outcome other = Shell("GALLIUM_DRIVER=softpipe LIBGL_ALWAYS_SOFTWARE=1 CORVALITH_GL_DEBUG=1 " + replay + "'" +
                                    softpipe.string() + "'",
                                dir / "replay.txt");
    ASSERT_EQ(other.exit, 0) << other.out;
    EXPECT_NE(other.out.find("; GL debug output: 0 messages, 0 errors"), std::string::npos) << other.out;
    const Outcome compared = Shell("'" STAGEWRIGHT_PATH "' compare '" + llvmpipe.string() + "' '" + softpipe.string() + "'",
                                   dir / "compare.txt");
    EXPECT_EQ(compared.exit, 0) << compared.out;
    EXPECT_NE(compared.out.find("compare: 2 of 2 frames within tolerance"), std::string::npos) << compared.out;
  }
}

TEST(SampleDemoTrace, StagewrightTraceMarksTheFramesFromTo) {
  testsupport::TempDir dir;
  const auto trace = dir / "stretch.cvt";
  const Outcome traced = Shell("cd '" CORVALITH_BUILD_DIR "' && '" STAGEWRIGHT_PATH "' trace corvalith-demo -o '" +
                               trace.string() + "' --from 0:01:000 --to 1100",
                           dir / "trace.txt");
  ASSERT_EQ(traced.exit, 0) << traced.out;
  EXPECT_NE(traced.out.find("3 frames (frame000031 to frame000033, 0:01:000 to 0:01:066)"), std::string::npos)
      << traced.out;
  const Outcome replay = Shell("'" STAGEWRIGHT_PATH "' replay '" + trace.string() + "' -o '" + (dir / "frames").string() + "'",
                           dir / "replay.txt");
  ASSERT_EQ(replay.exit, 0) << replay.out;
  EXPECT_NE(replay.out.find("3 frames written (frame000031 to frame000033)"), std::string::npos) << replay.out;

  // A damaged trace is refused with the reason, not replayed.
  testsupport::WriteBytes(dir / "bad.cvt", {'C', 'V', 'L', 'T', 'R', 'A', 'C', 'E', 9, 0, 0, 0, 0, 0, 0, 0});
  const Outcome bad = Shell("'" STAGEWRIGHT_PATH "' replay '" + (dir / "bad.cvt").string() + "' -o '" +
                            (dir / "none").string() + "'",
                        dir / "bad.txt");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.out.find("device trace version 9, this program reads version 1"), std::string::npos) << bad.out;
}

}  // namespace
