// stagewright render, run as the built program: small demos played into MP4 files and read
// back through FFmpeg's decoders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/audio_files.h"
#include "support/rar_fixtures.h"
#include "support/video_reader.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

struct Outcome {
  int exit;
  std::string out, err;
};

std::string Text(const fs::path& path) {
  const auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

Outcome Render(const TempDir& dir, const std::string& args) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command = std::string("'") + STAGEWRIGHT_PATH + "' render " + args + " >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(out), Text(err)};
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Files in the folder other than the ones named: what a render may have left behind.
std::vector<std::string> Leftovers(const fs::path& folder, const std::set<std::string>& expected) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!expected.count(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  return found;
}

// A source folder of a demo that flashes the picture white for 30 ms every 500 ms from 0:00:500
// to 0:03:000 over black, to music that clicks at the same moments; the show lasts 3.4 s.
void WriteClickDemo(const fs::path& folder) {
  fs::create_directories(folder);
  WriteBytes(folder / "clicks.wav", ClickWav(44100, 4000, 500));
  std::ofstream(folder / "music.txt", std::ios::binary) << (folder / "clicks.wav").string();
  std::ofstream script(folder / "script.txt");
  script << "0:00:000 Animate text \"Fade\" int 0 int 3400 int 0 int 1 int 0 keys(0 step 1)\n";
  for (int t = 500; t <= 3000; t += 500)
    script << t << " Animate text \"Fade\" int 0 int 30 int 0 int 0 int 16777215 keys(0 step 0)\n";
}

// Seconds at which each run of white frames starts.
std::vector<double> FlashTimes(const DecodedVideo& video, int fps) {
  std::vector<double> times;
  bool lit = false;
  for (size_t i = 0; i < video.frames.size(); ++i) {
    const bool bright = video.frames[i].meanLuma > 128;
    if (bright && !lit) times.push_back(double(i) / fps);
    lit = bright;
  }
  return times;
}

// Seconds at which each click starts: the first loud sample after at least 100 ms of quiet.
std::vector<double> ClickTimes(const DecodedVideo& video) {
  std::vector<double> times;
  int64_t lastLoud = -video.sampleRate;
  const size_t frames = video.samples.size() / size_t(video.channels);
  for (size_t i = 0; i < frames; ++i) {
    float peak = 0;
    for (int c = 0; c < video.channels; ++c) peak = std::max(peak, std::abs(video.samples[i * video.channels + c]));
    if (peak < 0.3f) continue;
    if (int64_t(i) - lastLoud > video.sampleRate / 10) times.push_back(double(i) / video.sampleRate);
    lastLoud = int64_t(i);
  }
  return times;
}

// Every flash has its click within one frame, and there are as many of each as expected.
void ExpectInSync(const DecodedVideo& video, int fps, size_t expected) {
  const auto flashes = FlashTimes(video, fps), clicks = ClickTimes(video);
  ASSERT_EQ(flashes.size(), expected);
  ASSERT_EQ(clicks.size(), expected);
  for (size_t i = 0; i < expected; ++i)
    EXPECT_LE(std::abs(flashes[i] - clicks[i]), 1.0 / fps) << "flash " << flashes[i] << " s, click " << clicks[i] << " s";
}

TEST(StagewrightRender, FlashesAndClicksStayTogetherOverTheWholeShowAndACut) {
  TempDir dir;
  WriteClickDemo(dir / "demo");
  const Outcome whole = Render(dir, Quoted(dir / "demo") + " -o " + Quoted(dir / "whole.mp4") +
                                        " --size 64x48 --fps 30 --log " + Quoted(dir / "player.log"));
  ASSERT_EQ(whole.exit, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  // The player's log of the run ends as the player's own does when its show ends.
  const std::string log = Text(dir / "player.log");
  EXPECT_TRUE(log.ends_with("Corvalith: Execution stops at 0:03:433\r\n")) << log;
  EXPECT_NE(whole.out.find("whole.mp4: 104 frames, 64x48 at 30 fps, 0:00:000 to 0:03:433 with sound"), std::string::npos)
      << whole.out;
  const DecodedVideo video = ReadVideo(dir / "whole.mp4");
  ASSERT_EQ(video.error, "");
  // Steps 0 to 103: the pass at 3433 ms finds no effect left and ends the show, but still
  // draws its frame, as the player does.
  EXPECT_EQ(video.frames.size(), 104u);
  EXPECT_TRUE(video.hasAudio);
  EXPECT_NEAR(video.audioSeconds, 104 / 30.0, 0.03);
  ExpectInSync(video, 30, 6);

  // A cut from 1.2 s to 2.7 s at 60 fps: steps 72 to 161, so the flashes at 1.5, 2.0 and 2.5 s
  // fall on frames 18, 48 and 78 of the cut, and its sound starts at 1.2 s of the music.
  const Outcome cut = Render(dir, Quoted(dir / "demo") + " -o " + Quoted(dir / "cut.mp4") +
                                      " --size 64x48 --fps 60 --from 0:01:200 --to 2700");
  ASSERT_EQ(cut.exit, 0) << cut.err;
  const DecodedVideo part = ReadVideo(dir / "cut.mp4");
  ASSERT_EQ(part.error, "");
  ASSERT_EQ(part.frames.size(), 90u);
  EXPECT_NEAR(part.audioSeconds, 90 / 60.0, 0.03);
  const auto flashes = FlashTimes(part, 60);
  ASSERT_EQ(flashes.size(), 3u);
  EXPECT_DOUBLE_EQ(flashes[0] * 60, 18);
  EXPECT_DOUBLE_EQ(flashes[1] * 60, 48);
  EXPECT_DOUBLE_EQ(flashes[2] * 60, 78);
  ExpectInSync(part, 60, 3);
}

// A source folder whose only effect is the Noise effect over a black target: its pictures
// come from the process-wide random generator.
void WriteNoiseDemo(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<uint8_t> grain(16 * 16 * 3);
  for (size_t i = 0; i < grain.size(); ++i) grain[i] = uint8_t((i * 97) % 256);
  stbi_write_png((folder / "grain.png").c_str(), 16, 16, 3, grain.data(), 16 * 3);
  std::ofstream(folder / "textures.json") << R"([{"filename": "grain.png", "mipmaps": 0, "color_key": "#00000000",
    "testing_threshold": 0, "texture_format": 0, "compression": 0}])";
  std::ofstream(folder / "script.txt") << "0 Animate text \"Noise\" int 0 int 300 int 0 int 0 text \"grain.png\" int 1 "
                                          "keys(0 step 1) int 2\n";
}

std::vector<uint64_t> Hashes(const DecodedVideo& video) {
  std::vector<uint64_t> hashes;
  for (const auto& frame : video.frames) hashes.push_back(frame.hash);
  return hashes;
}

// What ffprobe, FFmpeg's own inspector, reports: per stream (video first) its fields by
// name, and the video's packet sizes in the order of decoding.
struct Probe {
  std::vector<std::map<std::string, std::string>> streams;
  std::vector<int64_t> videoPackets;
};

Probe RunFfprobe(const TempDir& dir, const fs::path& video) {
  Probe probe;
  const auto listing = dir / "ffprobe.txt";
  const std::string fields = "ffprobe -v error -show_entries stream=codec_name,profile,level,width,height,r_frame_rate,"
                             "bit_rate,channels -of compact " + Quoted(video) + " >" + Quoted(listing);
  EXPECT_EQ(std::system(fields.c_str()), 0) << "ffprobe is installed by scripts/install-deps.sh";
  std::istringstream lines(Text(listing));
  for (std::string line; std::getline(lines, line);) {
    auto& stream = probe.streams.emplace_back();
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '|');)
      if (const auto equals = part.find('='); equals != std::string::npos)
        stream[part.substr(0, equals)] = part.substr(equals + 1);
  }
  const std::string packets = "ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 " +
                              Quoted(video) + " >" + Quoted(listing);
  EXPECT_EQ(std::system(packets.c_str()), 0);
  std::istringstream sizes(Text(listing));
  for (int64_t size; sizes >> size;) probe.videoPackets.push_back(size);
  return probe;
}

TEST(StagewrightRender, ThePartyCaptureKeepsToTheCaptureRules) {
  // Black pictures with a few flashes and clicks in silence: both encoders would fall far
  // below the floors of their own accord.
  TempDir dir;
  WriteClickDemo(dir / "demo");
  const struct {
    std::string size;
    int width, height;
    int64_t floor;  // bits per second of video
  } cases[] = {{"", 1920, 1080, 6'000'000}, {" --size 1280x720 --to 2000", 1280, 720, 3'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const fs::path video = dir / "party.mp4";
    const Outcome outcome = Render(dir, Quoted(dir / "demo") + " -o " + Quoted(video) + " --party" + c.size);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    const Probe probe = RunFfprobe(dir, video);
    ASSERT_EQ(probe.streams.size(), 2u);
    auto picture = probe.streams[0], sound = probe.streams[1];
    EXPECT_EQ(picture["codec_name"], "h264");
    EXPECT_EQ(picture["profile"], "Main");
    EXPECT_LE(std::stoi(picture["level"]), 41);
    EXPECT_EQ(picture["width"], std::to_string(c.width));
    EXPECT_EQ(picture["height"], std::to_string(c.height));
    EXPECT_EQ(picture["r_frame_rate"], "30/1");
    EXPECT_GE(std::stoll(picture["bit_rate"]), c.floor);
    EXPECT_EQ(sound["codec_name"], "aac");
    EXPECT_EQ(sound["channels"], "2");
    EXPECT_GE(std::stoll(sound["bit_rate"]), 128000);
    // Not only on average: every whole second of pictures holds the floor.
    ASSERT_GE(probe.videoPackets.size(), 60u);
    for (size_t second = 0; (second + 1) * 30 <= probe.videoPackets.size(); ++second) {
      int64_t bytes = 0;
      for (size_t i = second * 30; i < (second + 1) * 30; ++i) bytes += probe.videoPackets[i];
      EXPECT_GE(bytes * 8, c.floor) << "second " << second;
    }
    // The filler leaves the pictures and sound as they were: decoded, they keep in step.
    const DecodedVideo decoded = ReadVideo(video);
    ASSERT_EQ(decoded.error, "");
    ExpectInSync(decoded, 30, c.size.empty() ? 6 : 3);
  }
}

TEST(StagewrightRender, TheSeedDecidesTheRandomPictures) {
  TempDir dir;
  WriteNoiseDemo(dir / "demo");
  const std::string demo = Quoted(dir / "demo") + " --size 32x32 --fps 30 -o ";
  const struct {
    const char* file;
    const char* seed;
  } runs[] = {{"a.mp4", "5"}, {"b.mp4", "5"}, {"c.mp4", "6"}};
  for (const auto& run : runs) {
    const Outcome outcome = Render(dir, demo + Quoted(dir / run.file) + " --seed " + run.seed);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(std::string("seed ") + run.seed + ";"), std::string::npos) << outcome.out;
  }
  const auto a = Hashes(ReadVideo(dir / "a.mp4")), b = Hashes(ReadVideo(dir / "b.mp4")),
             c = Hashes(ReadVideo(dir / "c.mp4"));
  ASSERT_EQ(a.size(), 11u);  // steps 0 to 10: the pass at 333 ms ends the show
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The noise moves: not every frame is the same picture.
  EXPECT_NE(std::set<uint64_t>(a.begin(), a.end()).size(), 1u);
}

TEST(StagewrightRender, BadInputEndsWithOneMessageAndNoFile) {
  TempDir dir;
  WriteClickDemo(dir / "demo");
  fs::create_directories(dir / "broken");
  std::ofstream(dir / "broken" / "script.txt") << "0 Animate text \"Scene\" int 0 int 1000 int 0 int 0 text \"hall.scn\" int 0\n";
  fs::create_directories(dir / "out");
  const std::string demo = Quoted(dir / "demo"), out = Quoted(dir / "out" / "show.mp4");
  const struct {
    std::string args, message;
  } cases[] = {
      {demo + " -o " + out + " --speed 2", "stagewright: unknown option --speed (usage: stagewright render DEMO"},
      {demo + " -o " + out + " --size 641x480", "stagewright: --size wants even numbers"},
      {demo + " -o " + out + " --fps 0", "stagewright: --fps wants 30 or 60: 0"},
      {demo + " -o " + out + " --from 0:02:000 --to 0:01:000",
       "stagewright: --from 0:02:000 is not before --to 0:01:000: nothing to render"},
      {demo + " -o " + out + " --quality 52", "stagewright: --quality wants 0 (lossless) to 51 (worst): 52"},
      {demo + " -o " + out + " --fps 60 --party", "stagewright: --party makes 30 fps videos: --fps 60"},
      {demo + " -o " + out + " --party", "stagewright: --party makes 1920x1080 or 1280x720 videos: --size 32x32"},
      {demo + " -o " + out + " --from 0:09:000", "stagewright: the show ends at 0:03:416, before --from 0:09:000"},
      {Quoted(dir / "broken") + " -o " + out, "stagewright: script.txt: line 1: Scene \"hall.scn\" not found"},
      {Quoted(dir / "nothing") + " -o " + out, "stagewright: no such file or folder: "},
      {demo + " -o " + Quoted(dir / "out" / "show.jpg"),
       "stagewright: -o " + (dir / "out" / "show.jpg").string() + ": render writes MP4 video"},
      {demo + " -o " + Quoted(dir / "missing" / "show.mp4"),
       "stagewright: cannot write " + (dir / "missing" / "show.mp4").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = Render(dir, c.args + " --size 32x32");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(Leftovers(dir / "out", {}), std::vector<std::string>{});
  }
}

// A render of a ten-minute show, far longer than the tests wait, started in the background;
// returns once frames are being encoded (the hidden file gets its header once the demo has
// loaded, just before the first frame).
pid_t StartLongRender(const TempDir& dir, const fs::path& output) {
  WriteClickDemo(dir / "demo");
  std::ofstream(dir / "demo" / "script.txt", std::ios::app)
      << "0 Animate text \"Fade\" int 0 int 600000 int 0 int 2 int 0 keys(0 step 1)\n";
  fs::create_directories(output.parent_path());
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(STAGEWRIGHT_PATH, "stagewright", "render", (dir / "demo").c_str(), "-o", output.c_str(), "--size", "32x32",
          "--fps", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool started = false;
  while (child > 0 && !started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& entry : fs::directory_iterator(output.parent_path())) started |= entry.file_size() > 0;
  }
  EXPECT_TRUE(started);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return child;
}

TEST(StagewrightRender, CtrlCOrAHangUpFinishesAPlayableVideoOfWhatWasRendered) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const fs::path output = dir / "out" / "show.mp4";
    const pid_t child = StartLongRender(dir, output);
    ASSERT_GT(child, 0);
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(Leftovers(dir / "out", {"show.mp4"}), std::vector<std::string>{});
    const DecodedVideo video = ReadVideo(output);
    ASSERT_EQ(video.error, "");
    EXPECT_TRUE(video.indexAtFront);
    EXPECT_GT(video.frames.size(), 10u);
    EXPECT_LT(video.frames.size(), 18000u);
    EXPECT_NEAR(video.videoSeconds, video.frames.size() / 30.0, 0.001);
    EXPECT_NEAR(video.audioSeconds, video.videoSeconds, 0.03);
  }
}

TEST(StagewrightRender, ASecondSignalStopsAtOnceAndLeavesNoHiddenFile) {
  TempDir dir;
  const fs::path output = dir / "out" / "show.mp4";
  fs::create_directories(output.parent_path());
  WriteBytes(output, {});  // an earlier video, kept
  const pid_t child = StartLongRender(dir, output);
  ASSERT_GT(child, 0);
  // A Ctrl+C and a hang-up together (two pending SIGINTs would arrive as one): whichever
  // comes second ends the program.
  kill(child, SIGINT);
  kill(child, SIGHUP);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP) << WTERMSIG(status);
  EXPECT_EQ(Leftovers(dir / "out", {"show.mp4"}), std::vector<std::string>{});
  EXPECT_EQ(fs::file_size(output), 0u);
}

// Never renamed over a device or FIFO; a symbolic link is followed and stays a link.
TEST(StagewrightRender, SpecialOutputsAreWrittenInPlaceAndLinksFollowed) {
  TempDir dir;
  WriteClickDemo(dir / "demo");
  const std::string demo = Quoted(dir / "demo") + " --size 32x32 --fps 30 --to 0:00:200 -o ";
  if (const auto device = FullDevice(dir); !device.empty()) {
    const Outcome full = Render(dir, demo + Quoted(device));
    EXPECT_EQ(full.exit, 1);
    EXPECT_EQ(full.err, "stagewright: cannot write " + device.string() + ": No space left on device\n");
    struct stat status {};
    ASSERT_EQ(stat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
  }
  fs::create_directories(dir / "out");
  fs::create_symlink("real.mp4", dir / "out" / "link.mp4");
  const Outcome linked = Render(dir, demo + Quoted(dir / "out" / "link.mp4"));
  EXPECT_EQ(linked.exit, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out" / "link.mp4")));
  EXPECT_EQ(ReadVideo(dir / "out" / "real.mp4").frames.size(), 6u);
  EXPECT_EQ(Leftovers(dir / "out", {"link.mp4", "real.mp4"}), std::vector<std::string>{});
}

}  // namespace
