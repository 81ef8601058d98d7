// stagewright render DEMO -o OUT.mp4: the show played in-process by the player's own code,
// in fixed steps on a hidden device and without sound, every frame read back and encoded
// with the music that music.txt names into one MP4 file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "command.h"
#include "demo_check.h"
#include "fixed_steps.h"
#include "display/display_setup.h"
#include "frame_readback.h"
#include "display/format_time.h"
#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "music/music_player.h"
#include "platform/os/log.h"
#include "render/random_generator.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "soundtrack.h"
#include "support_io.h"
#include "timeline/script_text.h"
#include "video_writer.h"

namespace stagewright {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int RunRender(const std::vector<std::string>& args);

const Command kRender = {
    "render",
    "DEMO -o OUT.mp4 [--size WxH] [--fps 30|60] [--from TIME] [--to TIME] [--quality 0-51] [--seed N]"
    " [--log FILE] [--party]",
    "plays a demo (packed player, data folder or source folder) into an MP4 video with its music", &RunRender};
const CommandRegistration registration(kRender);

// Set by Ctrl+C, a polite kill or a hang-up while frames are rendered: the video is
// finished with what was rendered. A second one ends the program at once, removing the
// unfinished hidden file first (its path is kept where the handler can read it).
volatile std::sig_atomic_t gInterrupted = 0;
char gUnfinished[4096];

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterrupt(int signal) {
  if (!gInterrupted) {
    gInterrupted = 1;
    return;
  }
  if (gUnfinished[0]) unlink(gUnfinished);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

class InterruptHandler {
 public:
  explicit InterruptHandler(const std::string& unfinished) {
    gInterrupted = 0;
    std::snprintf(gUnfinished, sizeof gUnfinished, "%s", unfinished.size() < sizeof gUnfinished ? unfinished.c_str() : "");
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(kInterrupts); ++i) sigaction(kInterrupts[i], &action, &old_[i]);
  }
  ~InterruptHandler() {
    for (size_t i = 0; i < std::size(kInterrupts); ++i) sigaction(kInterrupts[i], &old_[i], nullptr);
    gUnfinished[0] = 0;
  }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct sigaction old_[std::size(kInterrupts)] = {};
};

struct Settings {
  std::string input, output;
  VideoSettings video;
  int32_t from = 0;
  std::optional<int32_t> to;
  std::optional<uint32_t> seed;
  std::string log;  // where the player's log of the run goes; empty: nowhere
  bool party = false, sizeGiven = false, fpsGiven = false;
};

// What a party's capture rules ask for: H.264 Main profile at level 4.1 or lower, 30 fps,
// 1920 x 1080 at 6 Mbit/s or more or 1280 x 720 at 3 Mbit/s or more, stereo AAC at
// 128 kbit/s or more.
std::optional<std::string> ApplyPartyCapture(Settings& s) {
  if (s.fpsGiven && s.video.fps != 30) return "--party makes 30 fps videos: --fps " + std::to_string(s.video.fps);
  s.video.fps = 30;
  if (!s.sizeGiven) s.video.width = 1920, s.video.height = 1080;
  if (s.video.width == 1920 && s.video.height == 1080) {
    s.video.partyVideoBitRate = 6'000'000;
  } else if (s.video.width == 1280 && s.video.height == 720) {
    s.video.partyVideoBitRate = 3'000'000;
  } else {
    return "--party makes 1920x1080 or 1280x720 videos: --size " + std::to_string(s.video.width) + "x" +
           std::to_string(s.video.height);
  }
  return std::nullopt;
}

// The settings, or the one message that says what is wrong with the arguments.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args, Settings& s) {
  const std::string usage = std::string(" (usage: stagewright render ") + kRender.usage + ")";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isOption = a == "-o" || a == "--size" || a == "--fps" || a == "--from" || a == "--to" ||
                          a == "--quality" || a == "--seed" || a == "--log";
    if (isOption && i + 1 >= args.size()) return a + " wants a value" + usage;
    if (a == "-o") {
      s.output = args[++i];
    } else if (a == "--size") {
      CheckOptions size;
      if (!ParseSize(args[++i], size)) return "--size wants WIDTHxHEIGHT, each 16 to 4096: " + args[i];
      if (size.width % 2 || size.height % 2)
        return "--size wants even numbers (the video's colour is stored at half the size): " + args[i];
      s.video.width = int(size.width);
      s.video.height = int(size.height);
      s.sizeGiven = true;
    } else if (a == "--fps") {
      const auto fps = WholeNumber(args[++i], 0, 1000);
      if (!fps || (*fps != 30 && *fps != 60)) return "--fps wants 30 or 60: " + args[i];
      s.video.fps = int(*fps);
      s.fpsGiven = true;
    } else if (a == "--from" || a == "--to") {
      const auto time = ParseScriptTime(args[++i]);
      if (!time || *time < 0) return a + " wants a time of the show, m:ss:mmm or milliseconds: " + args[i];
      (a == "--from" ? s.from : s.to.emplace()) = *time;
    } else if (a == "--quality") {
      const auto quality = WholeNumber(args[++i], 0, VideoWriter::kMaxQuality);
      if (!quality)
        return "--quality wants 0 (lossless) to " + std::to_string(VideoWriter::kMaxQuality) + " (worst): " + args[i];
      s.video.quality = int(*quality);
    } else if (a == "--seed") {
      const auto seed = WholeNumber(args[++i], 0, 4294967295LL);
      if (!seed) return "--seed wants a whole number from 0 to 4294967295: " + args[i];
      s.seed = uint32_t(*seed);
    } else if (a == "--log") {
      s.log = args[++i];
    } else if (a == "--party") {
      s.party = true;
    } else if (auto mistake = DemoArgument(a, s.input, usage)) {
      return mistake;
    }
  }
  if (s.party)
    if (auto mistake = ApplyPartyCapture(s)) return mistake;
  if (s.input.empty()) return "which demo?" + usage;
  if (s.output.empty()) return "-o OUT.mp4 names the video to write" + usage;
  // The writer makes MP4 (H.264 and AAC); another extension would name a file that is not
  // what it says. A name without one (a device, a FIFO) is written as it is.
  if (const std::string ext = Lower(fs::path(s.output).extension().string()); !ext.empty() && ext != ".mp4" &&
                                                                             ext != ".m4v")
    return "-o " + s.output + ": render writes MP4 video (H.264 with AAC sound); name the output .mp4";
  if (s.to && *s.to <= s.from)
    return "--from " + FormatTime(s.from) + " is not before --to " + FormatTime(*s.to) + ": nothing to render";
  return std::nullopt;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Duration(double seconds) {
  const long s = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The music file music.txt names, read from the current folder as the player reads it; empty
// with a reason when there is none.
std::vector<uint8_t> ReadMusic(const DataFileSet& files, std::string& missing) {
  for (const auto& [name, bytes] : files) {
    if (Lower(name) != "music.txt") continue;
    const std::string path(bytes.begin(), bytes.end());
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) {
      missing = "music.txt names \"" + path + "\", which is not found from the current folder";
      return {};
    }
    if (fs::file_size(path, error) > MusicPlayer::kMaxFileSize)
      throw std::runtime_error("music.txt: \"" + path + "\" is larger than the " +
                               std::to_string(MusicPlayer::kMaxFileSize >> 20) + " MiB the player reads");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> music((std::istreambuf_iterator<char>(in)), {});
    if (music.empty()) missing = "the music file \"" + path + "\" is empty";
    return music;
  }
  missing = "the demo has no music.txt";
  return {};
}

struct Outcome {
  int64_t firstStep = 0, frames = 0;
  bool interrupted = false, showEnded = false, sound = false;
  uint32_t seed = 0;
  std::string noSound;  // why there is no sound, when the music was there
  double render = 0, readback = 0, encode = 0, wait = 0;
};

class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), shown_(isatty(STDERR_FILENO)), start_(Clock::now()) {}

  void Update(int64_t frames, int32_t showTime, bool last = false) {
    if (!shown_) return;
    const auto now = Clock::now();
    if (!last && now - drawn_ < std::chrono::milliseconds(250)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(frames) / seconds : 0;
    const int64_t total = std::max(total_, frames);
    constexpr int kWidth = 24;
    const int filled = total ? int(kWidth * frames / total) : 0;
    std::string bar(size_t(filled), '=');
    bar.resize(kWidth, ' ');
    std::string left = "--:-- left";
    if (last) left = "done";
    else if (rate > 0) left = Duration(double(total - frames) / rate) + " left";
    std::fprintf(stderr, "\r[%s] frame %lld/%lld  %s  %.1f fps  %s ", bar.c_str(), (long long)frames,
                 (long long)total, FormatTime(showTime).c_str(), rate, left.c_str());
    if (last) std::fputs("\n", stderr);
    std::fflush(stderr);
  }

 private:
  int64_t total_;
  bool shown_;
  Clock::time_point start_, drawn_{};
};

// The player's log lines while the show plays, written to the file when the play ends, however
// it ends (the show's end, Ctrl+C, a failure).
class PlayerLog {
 public:
  explicit PlayerLog(std::string path) : path_(std::move(path)) {
    if (!path_.empty()) capture_.emplace();
  }
  ~PlayerLog() {
    if (capture_) std::ofstream(path_, std::ios::binary) << capture_->Text();
  }
  PlayerLog(const PlayerLog&) = delete;
  PlayerLog& operator=(const PlayerLog&) = delete;

 private:
  std::string path_;
  std::optional<os::LogCapture> capture_;
};

class Silence final : public AudioSource {
 public:
  void Read(float* out, size_t frames) override { std::fill(out, out + frames * 2, 0.0f); }
};

// Plays the loaded demo and feeds the writer; the demo's objects are alive (CheckDemo's
// afterLoad).
Outcome Play(const Settings& s, const std::string& temporary, std::vector<uint8_t> music) {
  const PlayerLog log(s.log);
  Outcome outcome;
  const int fps = s.video.fps;
  outcome.firstStep = FirstStepAt(s.from, fps);
  const int64_t endStep = s.to ? FirstStepAt(*s.to, fps) : INT64_MAX;

  // What start-up does between loading and the first frame, with the fixed step of a dump run.
  ConnectTargetClearSwitch();
  gDataFiles->Clear();
  outcome.seed = s.seed ? *s.seed : RandomGenerator::ClockSeed();
  RandomGenerator::Instance().Seed(outcome.seed);
  TheFrameLoopState() = FrameLoopState{};
  TheDemoClock().Start(fps);

  std::unique_ptr<Soundtrack> sound;
  if (!music.empty()) {
    sound = Soundtrack::Open(std::move(music), outcome.firstStep, fps);
    if (!sound) outcome.noSound = "the music cannot be converted to the video's sound format";
  }
  outcome.sound = sound != nullptr;
  // A party's capture has its stereo sound track even when the demo is silent.
  Silence silence;
  AudioSource* track = sound ? static_cast<AudioSource*>(sound.get()) : s.party ? &silence : nullptr;
  VideoWriter writer(temporary, s.video, track);

  // Time spent taking pictures in and handing them to the writer, less the writer's waits.
  FrameReadback readback(gDevice, [&](const uint8_t* bgrx, size_t pitch) {
    const auto started = Clock::now();
    const double waitedBefore = writer.WaitSeconds();
    writer.AddFrame(bgrx, pitch);
    outcome.readback += Seconds(started) - (writer.WaitSeconds() - waitedBefore);
  });

  const int32_t showEnd = ShowEnd();
  const int64_t lastStep = FirstStepAt(showEnd, fps) + 1;
  Progress progress(std::max<int64_t>(1, std::min(endStep, lastStep) - outcome.firstStep));
  for (int64_t step = 0;; ++step) {
    if (step >= endStep) break;
    if (gInterrupted) {
      outcome.interrupted = true;
      break;
    }
    const auto started = Clock::now();
    if (!DrawFrame()) {
      outcome.showEnded = true;
      break;
    }
    outcome.render += Seconds(started);
    if (step < outcome.firstStep) continue;  // played for what it leaves behind, not recorded
    // The picture as the player's frame dump takes it: the front-buffer copy.
    const auto captured = Clock::now();
    readback.Capture();
    outcome.readback += Seconds(captured);
    ++outcome.frames;
    progress.Update(outcome.frames, StepTime(step, fps));
  }
  if (outcome.frames == 0) {
    if (outcome.interrupted) throw std::runtime_error("interrupted before the first frame; no video written");
    throw std::runtime_error("the show ends at " + FormatTime(std::max(0, TheFrameLoopState().lastFrameTime)) +
                             ", before --from " + FormatTime(s.from));
  }
  readback.Drain();
  progress.Update(outcome.frames, StepTime(outcome.firstStep + outcome.frames - 1, fps), true);
  writer.Finish();
  outcome.encode = writer.EncodeSeconds();
  outcome.wait = writer.WaitSeconds();
  return outcome;
}

int RunRender(const std::vector<std::string>& args) {
  Settings s;
  s.video.quality = VideoWriter::kDefaultQuality;
  if (const auto mistake = ParseArguments(args, s)) return Fail(*mistake);

  DataFileSet files;
  ScriptOrigin origin;
  if (const int failed = ReadDemoInput(s.input, files, &origin)) return failed;
  std::string missing;
  std::vector<uint8_t> music;
  try {
    music = ReadMusic(files, missing);
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }

  std::optional<OutputFile> output;
  try {
    output.emplace(s.output);
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  const std::string& temporary = output->temporary();

  Outcome outcome;
  CheckOptions options;
  options.script = &origin;
  options.width = uint32_t(s.video.width);
  options.height = uint32_t(s.video.height);
  options.afterLoad = [&] { outcome = Play(s, temporary, std::move(music)); };
  const auto started = Clock::now();
  // Installed before the device, so that SDL leaves Ctrl+C to us.
  std::optional<InterruptHandler> interrupts(std::in_place, temporary);
  const CheckReport report = CheckDemo(std::move(files), options);
  if (!report.ok) {
    output.reset();
    interrupts.reset();
    Fail(report.error);
    return gInterrupted ? 130 : 1;
  }
  try {
    output->Commit();
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  interrupts.reset();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();

  const int fps = s.video.fps;
  if (!outcome.noSound.empty()) missing = outcome.noSound;
  if (!outcome.sound)
    std::fprintf(stderr, "stagewright: warning: %s: %s\n", missing.c_str(),
                 s.party ? "the video's sound track is silent" : "the video has no sound");
  const int64_t last = outcome.firstStep + outcome.frames - 1;
  char line[512];
  std::snprintf(line, sizeof line,
                "%s%s: %lld frames, %dx%d at %d fps, %s to %s%s, seed %u; %.1f s, %.1f fps (render %.1f s, "
                "readback %.1f s, encoding %.1f s on its own thread, waited for %.1f s)\n",
                outcome.interrupted ? "interrupted; " : "", s.output.c_str(), (long long)outcome.frames,
                s.video.width, s.video.height, fps, FormatTime(StepTime(outcome.firstStep, fps)).c_str(),
                FormatTime(StepTime(last, fps)).c_str(), outcome.sound ? " with sound" : ", silent", outcome.seed,
                wall, double(outcome.frames) / wall, outcome.render, outcome.readback, outcome.encode, outcome.wait);
  std::fputs(line, stdout);
  std::fflush(stdout);
  return outcome.interrupted ? 130 : 0;
}

}  // namespace
}  // namespace stagewright
