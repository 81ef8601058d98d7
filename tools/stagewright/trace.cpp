// stagewright trace DEMO -o TRACE: the show played in-process in the frame dump's fixed
// steps, on a hidden device with a trace recorder in front of it, so that every device call
// from the device's creation to its release lands in one file. Frames from --from on are
// marked with the frame dump's numbers; the steps before them still play (and are
// recorded), since effects build on what earlier frames left in their targets.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "command.h"
#include "demo_check.h"
#include "display/format_time.h"
#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "fixed_steps.h"
#include "platform/gfx/trace/recorder.h"
#include "render/random_generator.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "display/display_setup.h"
#include "timeline/script_text.h"

namespace stagewright {
namespace {

namespace fs = std::filesystem;

constexpr int kFps = 30;

// Declared ahead because kTrace takes its address, while the definition needs the helpers in
// between.
int RunTrace(const std::vector<std::string>& args);

const Command kTrace = {
    "trace", "DEMO -o TRACE [--size WxH] [--from TIME] [--to TIME]",
    "records every device call of a fixed-step run of a demo (packed player, data folder or source folder) "
    "into a device trace",
    &RunTrace};
// Constructed during static initialisation, after kTrace since that is defined above it in the
// same file.
const CommandRegistration registration(kTrace);

// The command line once parsed. An empty to means playing until the show ends, and size only
// carries the picture size into RunTrace's options.
struct Settings {
  std::string input, output;
  CheckOptions size;
  int32_t from = 0;
  std::optional<int32_t> to;
};

// Returns the message for the first mistake, or nullopt when s is complete. After a mistake s may
// be partly filled and is not to be used.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args, Settings& s) {
  const std::string usage = std::string(" (usage: stagewright trace ") + kTrace.usage + ")";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isOption = a == "-o" || a == "--size" || a == "--from" || a == "--to";
    // Tested before any option reads its value, so the ++i in the branches below stays within
    // args.
    if (isOption && i + 1 >= args.size()) return a + " wants a value" + usage;
    if (a == "-o") {
      s.output = args[++i];
    } else if (a == "--size") {
      if (!ParseSize(args[++i], s.size)) return "--size wants WIDTHxHEIGHT, each 16 to 4096: " + args[i];
    } else if (a == "--from" || a == "--to") {
      const auto time = ParseScriptTime(args[++i]);
      if (!time || *time < 0) return a + " wants a time of the show, m:ss:mmm or milliseconds: " + args[i];
      (a == "--from" ? s.from : s.to.emplace()) = *time;
    } else if (auto mistake = DemoArgument(a, s.input, usage)) {
      return mistake;
    }
  }
  if (s.input.empty()) return "which demo?" + usage;
  if (s.output.empty()) return "-o TRACE names the trace to write" + usage;
  // The range excludes its end, so equal times would leave nothing to record.
  if (s.to && *s.to <= s.from)
    return "--from " + FormatTime(s.from) + " is not before --to " + FormatTime(*s.to) + ": nothing to trace";
  return std::nullopt;
}

// firstStep counts from 0 and is the first step that gets marked; frames counts the marked steps,
// not the ones played before them.
struct Outcome {
  int64_t firstStep = 0, frames = 0;
  bool showEnded = false;
};

// Plays the loaded demo as the frame dump does; the demo's objects are alive.
Outcome Play(const Settings& s) {
  Outcome outcome;
  outcome.firstStep = FirstStepAt(s.from, kFps);
  // The first step that is no longer played. Without --to the limit is out of reach, and the loop
  // ends when DrawFrame returns false.
  const int64_t endStep = s.to ? FirstStepAt(*s.to, kFps) : INT64_MAX;
  ConnectTargetClearSwitch();
  gDataFiles->Clear();
  RandomGenerator::Instance().Seed(RandomGenerator::ClockSeed());
  // The frame loop's state and the clock start afresh here, after loading, so the run begins at
  // step 0 whatever happened before.
  TheFrameLoopState() = FrameLoopState{};
  TheDemoClock().Start(kFps);
  // Starts at 0 even with a later --from: the skipped steps are drawn like the others and only go
  // unmarked and uncounted.
  for (int64_t step = 0; step < endStep; ++step) {
    if (!DrawFrame()) {
      outcome.showEnded = true;
      break;
    }
    if (step < outcome.firstStep) continue;
    // The mark follows the frame's drawing calls. Numbers start at 1, so step 0 is marked as frame
    // 1.
    gfx::trace::MarkFrame(gDevice, uint32_t(step + 1));
    ++outcome.frames;
  }
  if (outcome.frames == 0)
    throw std::runtime_error("the show ends at " + FormatTime(std::max(0, TheFrameLoopState().lastFrameTime)) +
                             ", before --from " + FormatTime(s.from));
  return outcome;
}

int RunTrace(const std::vector<std::string>& args) {
  Settings s;
  if (const auto mistake = ParseArguments(args, s)) return Fail(*mistake);
  DataFileSet files;
  if (const int failed = ReadDemoInput(s.input, files)) return failed;

  Outcome outcome;
  CheckOptions options = s.size;
  // Has to be set before CheckDemo runs, because the recorder must wrap Direct3D before the device
  // is created to catch the calls from its creation on.
  options.wrapDirect3D = RecordDeviceTrace(s.output, "stagewright trace " + fs::path(s.input).filename().string());
  // Captures by reference: s and outcome live in this function and outlast the CheckDemo call that
  // runs the callback. The result comes back through outcome, as the callback returns nothing.
  options.afterLoad = [&] { outcome = Play(s); };
  const CheckReport report = CheckDemo(std::move(files), options);
  if (!report.ok) {
    std::error_code ignored;
    // Deletes the partial trace of a failed run. An error from the removal is dropped so that the
    // user sees the reason the run failed.
    fs::remove(s.output, ignored);
    return Fail(report.error);
  }
  // Failing to read the size does not fail the command, as the trace is already written; the
  // summary then shows 0.0 MB.
  std::error_code sizeError;
  const auto bytes = fs::file_size(s.output, sizeError);
  // The number of the last marked frame, counted from 1. With firstStep 90 and 30 frames it is
  // 120: the summary names frame000091 to frame000120, and its times are those of steps 90 and
  // 119.
  const int64_t last = outcome.firstStep + outcome.frames;
  std::printf("%s: %lld frames (frame%06lld to frame%06lld, %s to %s)%s, %.1f MB\n", s.output.c_str(),
              (long long)outcome.frames, (long long)outcome.firstStep + 1, (long long)last,
              FormatTime(StepTime(outcome.firstStep, kFps)).c_str(), FormatTime(StepTime(last - 1, kFps)).c_str(),
              outcome.showEnded ? ", to the end of the show" : "", sizeError ? 0.0 : double(bytes) / 1e6);
  return 0;
}

}  // namespace

std::function<gfx::Direct3D*(gfx::Direct3D*)> RecordDeviceTrace(const std::string& path, const std::string& info) {
  // Captures copies of path and info, since the function is called after RecordDeviceTrace has
  // returned.
  return [path, info](gfx::Direct3D* d3d) {
    std::string error;
    gfx::Direct3D* recording = gfx::trace::RecordingDirect3D(d3d, path, info, error);
    if (!recording) {
      // On failure the caller gets no object back to release, so the one passed in is released
      // here before the throw.
      d3d->Release();
      throw std::runtime_error(error);
    }
    return recording;
  };
}

}  // namespace stagewright
