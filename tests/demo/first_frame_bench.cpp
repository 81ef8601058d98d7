// How long the sample demo takes to show the first frame of its show, beside the least a
// program needs to show any frame (an empty SDL2 + OpenGL context, first_frame_empty_context),
// both run as real processes, one after the other in each iteration so that the ratio is taken
// pair by pair while the machine's speed drifts. The time is from starting the process to the
// line it writes right after its first frame: the player's "Execution stops at" (a dump run of
// one pass, no music), the yardstick's "presented". Counters: the medians of both times and of
// the ratio, and the player's start-up by stage (from the times its log lines arrive; "startup"
// is everything before the first stage: SDL, the device, the loading picture).
//
// FIRST_FRAME_BASELINE=PLAYER adds a second packed demo (an earlier build, say) to every
// iteration, run right after the first: its median ratio to the empty context, and the
// median of the demo's time over the baseline's, pair by pair.
//
// Pin it to fixed cores on a shared machine (taskset -c 2,3 build/tests/demo/bench_first_frame).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "remembered_settings.h"
#include "support/rar_fixtures.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Line {
  double ms;  // since the process was started
  std::string text;
};

// Runs the program with its stderr read line by line as it comes; every line is stamped
// with the moment it arrived.
std::vector<Line> Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> environment(extraEnvironment);
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  std::vector<char*> envp, args;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy(argv);
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::vector<Line> lines;
  if (spawned != 0) {
    close(pipeFds[0]);
    return lines;
  }
  std::string pending;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pending.append(buffer, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      lines.push_back({ms, pending.substr(0, end)});
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return lines;
}

// When the first line that begins with `prefix` arrived, or a negative time.
double When(const std::vector<Line>& lines, const std::string& prefix) {
  for (const Line& line : lines)
    if (line.text.compare(0, prefix.size(), prefix) == 0) return line.ms;
  return -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The player's log lines that open each stretch of start-up, and the stretch's name.
const std::pair<const char*, const char*> kStretches[] = {
    {"Corvalith: Init stage 1/4 - Decompressing archive", "archive"},
    {"Corvalith: Init stage 1/4 - Allocating render targets", "targets"},
    {"Corvalith: Init stage 2/4 - Loading textures", "textures"},
    {"Corvalith: Init stage 2/4 - Loading shaders", "shaders"},
    {"Corvalith: Init stage 3/4 - Loading scenes", "scenes"},
    {"Corvalith: Init stage 3/4 - Initializing Python interpreter", "script"},
    {"Corvalith: Init stage 4/4 - Loading music", "music"},
    {"Corvalith: Initialization completed successfully", "frame"},
    {"Corvalith: Execution stops at", nullptr},
};

void BM_SampleDemoFirstFrameAgainstEmptyContext(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto config = WriteRememberedSettings(dir.path());
  // With a display the player would wait in its settings dialog: the remembered settings
  // are taken without asking, as on a machine without one.
  std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + config.string(), "CORVALITH_DUMP_UNTIL=1",
                                          "SDL_AUDIODRIVER=dummy", "CORVALITH_SETTINGS=auto"};
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) environment.push_back("SDL_VIDEODRIVER=offscreen");
  const char* baseline = std::getenv("FIRST_FRAME_BASELINE");
  std::vector<double> empty, show, ratio, baselineRatio, againstBaseline;
  std::map<std::string, std::vector<double>> stretches;
  for (auto _ : state) {
    const double emptyMs = When(Run({FIRST_FRAME_EMPTY_CONTEXT}, environment), "presented");
    const auto lines = Run({CORVALITH_DEMO_PATH, "--dump-to-avi"}, environment);
    const double showMs = When(lines, "Corvalith: Execution stops at");
    const double baselineMs =
        baseline ? When(Run({baseline, "--dump-to-avi"}, environment), "Corvalith: Execution stops at") : 1;
    if (emptyMs < 0 || showMs < 0 || baselineMs < 0) {
      state.SkipWithError(emptyMs < 0 ? "the empty context showed no frame" : "a demo showed no frame");
      return;
    }
    state.SetIterationTime(showMs / 1000);
    empty.push_back(emptyMs);
    show.push_back(showMs);
    ratio.push_back(showMs / emptyMs);
    baselineRatio.push_back(baselineMs / emptyMs);
    againstBaseline.push_back(showMs / baselineMs);
    double previous = 0;
    const char* name = "startup";
    for (const auto& [prefix, next] : kStretches) {
      const double at = When(lines, prefix);
      if (at >= 0) stretches[name].push_back(at - previous), previous = at;
      name = next;
    }
  }
  state.counters["empty_ms"] = Median(empty);
  state.counters["show_ms"] = Median(show);
  state.counters["ratio"] = Median(ratio);
  if (baseline) {
    state.counters["baseline_ratio"] = Median(baselineRatio);
    state.counters["vs_baseline"] = Median(againstBaseline);
  }
  for (const auto& [name, values] : stretches) state.counters[name + "_ms"] = Median(values);
}
BENCHMARK(BM_SampleDemoFirstFrameAgainstEmptyContext)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
