// The sample demo's opening, played headless in dump mode at 640 x 480 (and exported to a
// video by stagewright render) and compared frame by frame with reference pictures; and its
// 3D scenes drawn one frame each by stagewright render-frame, compared the same way. The opening draws the letterbox, the frame, blurred
// text added through a render target, a radial blur of a picture in another target and a
// fade, so a fault in any of them changes the pictures.
//
// Software rasterizers may round a little differently from one version to the next: a
// pixel counts as different only beyond kTolerance in some channel, and a frame fails
// only when more than kMaxDiffering pixels differ.
//
// With CORVALITH_UPDATE_REFERENCES=1 the test writes the frames it got as the new
// references (into the source tree) instead of comparing; look at them before committing.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "remembered_settings.h"
#include "support/rar_fixtures.h"
#include "support/video_reader.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kEvery = 15;   // frames written: 1, 16, 31, ...
constexpr int kUntil = 211;  // 7 s at 30 frames a second
constexpr int kFrames[] = {31, 61, 106, 151, 211};
constexpr int kTolerance = 24;
constexpr int kMaxDiffering = kWidth * kHeight / 200;  // 0.5 %
// The exported video: H.264 at its default quality and colour at half resolution blur
// edges a little everywhere and sharp colour edges a lot, so the mean difference is
// bounded tightly and only few pixels may lie far off.
constexpr double kVideoMeanDifference = 3.0;
constexpr int kVideoTolerance = 48;
constexpr int kVideoMaxFar = kWidth * kHeight / 100;  // 1 %

struct Image {
  int width = 0, height = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> pixels{nullptr, stbi_image_free};  // RGB
  uint8_t At(int x, int y, int c) const { return pixels.get()[(size_t(y) * width + x) * 3 + c]; }
};

Image Load(const std::filesystem::path& path) {
  Image image;
  int channels = 0;
  image.pixels.reset(stbi_load(path.c_str(), &image.width, &image.height, &channels, 3));
  return image;
}

std::string FrameName(int frame, const char* suffix) {
  char name[48];
  std::snprintf(name, sizeof name, "frame%06d%s", frame, suffix);
  return name;
}

// Where and how much two pictures of the same size differ, or an empty string when they
// agree within the tolerances.
std::string Difference(const Image& got, const Image& want) {
  int count = 0, worst = 0, worstX = 0, worstY = 0;
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  int cells[3][4] = {};  // differing pixels per 160 x 160 square
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) {
      int diff = 0;
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(got.At(x, y, c)) - int(want.At(x, y, c))));
      if (diff <= kTolerance) continue;
      ++count;
      ++cells[y * 3 / got.height][x * 4 / got.width];
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      if (diff > worst) worst = diff, worstX = x, worstY = y;
    }
  if (count <= kMaxDiffering) return "";
  std::ostringstream out;
  out << count << " pixels differ by more than " << kTolerance << " (at most " << kMaxDiffering << " may), within x "
      << left << "-" << right << ", y " << top << "-" << bottom << "; the largest difference is " << worst << " at ("
      << worstX << ", " << worstY << "): got RGB " << int(got.At(worstX, worstY, 0)) << " "
      << int(got.At(worstX, worstY, 1)) << " " << int(got.At(worstX, worstY, 2)) << ", want "
      << int(want.At(worstX, worstY, 0)) << " " << int(want.At(worstX, worstY, 1)) << " "
      << int(want.At(worstX, worstY, 2)) << "\ndiffering pixels per 160 x 160 square, top row first:";
  for (const auto& row : cells) {
    out << "\n ";
    for (int cell : row) out << " " << cell;
  }
  return out.str();
}

TEST(SampleDemo, OpeningMatchesTheReferenceFrames) {
  testsupport::TempDir dir;
  const auto config = WriteRememberedSettings(dir.path());
  const auto work = dir / "work";
  std::filesystem::create_directory(work);
  const std::string command = "cd '" + work.string() + "' && XDG_CONFIG_HOME='" + config.string() +
                              "' CORVALITH_DUMP_EVERY=" + std::to_string(kEvery) +
                              " CORVALITH_DUMP_UNTIL=" + std::to_string(kUntil) + " CORVALITH_LOG='" +
                              (dir / "log.txt").string() + "' '" CORVALITH_DEMO_PATH "' --dump-to-bmp";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\nexit status " << status;

  const std::filesystem::path references = CORVALITH_DEMO_REFERENCES;
  const bool update = std::getenv("CORVALITH_UPDATE_REFERENCES") != nullptr;
  for (const int frame : kFrames) {
    SCOPED_TRACE(FrameName(frame, ""));
    const Image got = Load(work / FrameName(frame, ".bmp"));
    ASSERT_TRUE(got.pixels) << "no frame written";
    ASSERT_EQ(got.width, kWidth);
    ASSERT_EQ(got.height, kHeight);
    const auto reference = references / FrameName(frame, ".png");
    if (update) {
      std::filesystem::create_directories(references);
      ASSERT_TRUE(stbi_write_png(reference.c_str(), got.width, got.height, 3, got.pixels.get(), got.width * 3));
      continue;
    }
    const Image want = Load(reference);
    ASSERT_TRUE(want.pixels) << "cannot read " << reference;
    ASSERT_EQ(want.width, kWidth);
    ASSERT_EQ(want.height, kHeight);
    const std::string difference = Difference(got, want);
    if (!difference.empty()) {
      // Keep what was drawn beside the test's folder, for a look.
      const auto kept = std::filesystem::current_path() / FrameName(frame, "-got.png");
      stbi_write_png(kept.c_str(), got.width, got.height, 3, got.pixels.get(), got.width * 3);
      ADD_FAILURE() << difference << "\nthe frame drawn is kept as " << kept << "; the reference is " << reference;
    }
  }
  if (update) GTEST_SKIP() << "references written to " << references;
}

// The 3D sections' scenes, each drawn at one moment by stagewright render-frame from the
// packed demo with the player's loaders and renderer (the show would have to be played from
// its start to reach them, which takes minutes on a software rasterizer). Together they show
// the colour and the depth shadow maps, the environment cube map on the mirror ball, the
// particles (with a fixed seed), the skinned tentacles and the scene mirrored in the lake.
TEST(SampleDemo, ScenesMatchTheReferenceFrames) {
  struct Shot {
    const char* name;  // of the reference picture
    const char* arguments;
  } shots[] = {
      {"hall", "hall.scn --time 3000"},
      {"chrome", "chrome.scn --time 5000"},
      {"lake", "lake.scn --time 4000 --seed 1"},
      {"lake-mirrored", "lake.scn --time 6000 --seed 1 --mirror 0,1,0,0"},
  };
  testsupport::TempDir dir;
  const std::filesystem::path references = CORVALITH_DEMO_REFERENCES;
  const bool update = std::getenv("CORVALITH_UPDATE_REFERENCES") != nullptr;
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    const auto drawn = dir / (std::string(shot.name) + ".png");
    const std::string command = "'" STAGEWRIGHT_PATH "' render-frame '" CORVALITH_DEMO_PATH "' " +
                                std::string(shot.arguments) + " --size 640x480 -o '" + drawn.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\nexit status " << status;
    const Image got = Load(drawn);
    ASSERT_TRUE(got.pixels) << "no picture written";
    ASSERT_EQ(got.width, kWidth);
    ASSERT_EQ(got.height, kHeight);
    const auto reference = references / (std::string("scene-") + shot.name + ".png");
    if (update) {
      std::filesystem::copy_file(drawn, reference, std::filesystem::copy_options::overwrite_existing);
      continue;
    }
    const Image want = Load(reference);
    ASSERT_TRUE(want.pixels) << "cannot read " << reference;
    ASSERT_EQ(want.width, kWidth);
    ASSERT_EQ(want.height, kHeight);
    const std::string difference = Difference(got, want);
    if (!difference.empty()) {
      const auto kept = std::filesystem::current_path() / (std::string("scene-") + shot.name + "-got.png");
      std::filesystem::copy_file(drawn, kept, std::filesystem::copy_options::overwrite_existing);
      ADD_FAILURE() << difference << "\nthe frame drawn is kept as " << kept << "; the reference is " << reference;
    }
  }
  if (update) GTEST_SKIP() << "references written to " << references;
}

// The demo as built passes stagewright check without a warning, and its readable form
// (scene and mesh sources, the imported model's among them) builds the same player again.
TEST(SampleDemo, ChecksCleanAndBuildsBackFromItsDecompiledSources) {
  testsupport::TempDir dir;
  const auto said = dir / "said.txt";
  auto run = [&](const std::string& arguments) {
    const std::string command = "cd '" CORVALITH_BUILD_DIR "' && '" STAGEWRIGHT_PATH "' " + arguments + " >'" +
                                said.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const auto bytes = testsupport::ReadBytes(said);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end()));
  };
  const auto [checked, report] = run("check corvalith-demo --size 1280x720");
  EXPECT_EQ(checked, 0) << report;
  EXPECT_EQ(report.find("warning"), std::string::npos) << report;
  EXPECT_NE(report.find("music: music.txt names \"corvalith-demo.wav\": found"), std::string::npos) << report;

  ASSERT_EQ(run("decompile corvalith-demo -o '" + (dir / "source").string() + "'").first, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "source" / "lake.scn.scene.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "source" / "knot-0.geo.mesh"));
  ASSERT_EQ(run("build '" + (dir / "source").string() + "' -o '" + (dir / "again").string() + "'").first, 0);
  EXPECT_EQ(testsupport::ReadBytes(dir / "again"), testsupport::ReadBytes(CORVALITH_DEMO_PATH));
}

// The same opening exported by stagewright render at the references' size: the video has
// the right shape, and its pictures, decoded again, are the player's dump frames but for
// what H.264 and the halved colour resolution lose.
TEST(SampleDemo, RenderedVideoOfTheFirstFiveSecondsMatchesTheReferenceFrames) {
  if (std::getenv("CORVALITH_UPDATE_REFERENCES")) GTEST_SKIP() << "references are being written";
  testsupport::TempDir dir;
  const auto video = dir / "opening.mp4";
  // From the build folder, where music.txt finds the soundtrack.
  const std::string command = "cd '" CORVALITH_BUILD_DIR "' && '" STAGEWRIGHT_PATH "' render corvalith-demo -o '" +
                              video.string() + "' --size 640x480 --fps 30 --to 0:05:000 --seed 1 >'" +
                              (dir / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const auto said = testsupport::ReadBytes(dir / "out.txt");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << std::string(said.begin(), said.end());

  // Frames n of the dump (counted from 1) are frames n - 1 of the video.
  std::set<int64_t> chosen;
  for (const int frame : kFrames)
    if (frame <= 150) chosen.insert(frame - 1);
  const testsupport::DecodedVideo got = testsupport::ReadVideo(video, chosen);
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.videoCodec, "h264");
  EXPECT_EQ(got.pixelFormat, "yuv420p");
  EXPECT_EQ(got.width, kWidth);
  EXPECT_EQ(got.height, kHeight);
  EXPECT_EQ(got.frameRateNum * 1.0 / got.frameRateDen, 30.0);
  EXPECT_EQ(got.frames.size(), 150u);  // steps 0 to 149: 0:00:000 to 0:04:966
  EXPECT_NEAR(got.videoSeconds, 5.0, 1e-6);
  EXPECT_EQ(got.colorSpace, 1);      // AVCOL_SPC_BT709
  EXPECT_EQ(got.colorPrimaries, 1);  // AVCOL_PRI_BT709
  EXPECT_EQ(got.colorTransfer, 1);   // AVCOL_TRC_BT709
  EXPECT_EQ(got.colorRange, 1);      // AVCOL_RANGE_MPEG, limited
  EXPECT_TRUE(got.indexAtFront);
  ASSERT_TRUE(got.hasAudio);
  EXPECT_EQ(got.audioCodec, "aac");
  EXPECT_EQ(got.channels, 2);
  EXPECT_NEAR(got.audioSeconds, 5.0, 0.025);
  EXPECT_NEAR(double(got.samples.size()) / got.channels / got.sampleRate, 5.0, 0.025);
  // The soundtrack's kick is on every beat from 0:08; before that there is a pad: not silence.
  float loudest = 0;
  for (const float sample : got.samples) loudest = std::max(loudest, std::abs(sample));
  EXPECT_GT(loudest, 0.05f);

  for (const int64_t number : chosen) {
    SCOPED_TRACE("video frame " + std::to_string(number));
    const auto& frame = got.frames[size_t(number)];
    ASSERT_EQ(frame.rgb.size(), size_t(kWidth) * kHeight * 3);
    // Kept beside the test's folder, for a look.
    const auto kept = std::filesystem::current_path() / FrameName(int(number) + 1, "-video.png");
    stbi_write_png(kept.c_str(), kWidth, kHeight, 3, frame.rgb.data(), kWidth * 3);
    const Image want = Load(std::filesystem::path(CORVALITH_DEMO_REFERENCES) / FrameName(int(number) + 1, ".png"));
    ASSERT_TRUE(want.pixels);
    double total = 0;
    int far = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(int(frame.rgb[(size_t(y) * kWidth + x) * 3 + c]) - int(want.At(x, y, c)));
          total += d;
          worst = std::max(worst, d);
        }
        far += worst > kVideoTolerance;
      }
    const double mean = total / (double(kWidth) * kHeight * 3);
    EXPECT_LT(mean, kVideoMeanDifference) << "kept as " << kept;
    EXPECT_LE(far, kVideoMaxFar) << "pixels off by more than " << kVideoTolerance << "; kept as " << kept;
  }
}

}  // namespace
