// stagewright profile DEMO: the show played in-process in fixed steps on a hidden device,
// without sound and without writing anything, measuring what every frame and every effect
// costs: time, draw calls, state-block applications, program switches and fragments shaded.
// Prints one table per section of the show (its Script texts), one per effect kind and one per
// pass of each scene, slowest first, then the whole run's frames per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "demo_check.h"
#include "display/display_setup.h"
#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "platform/gfx/gl/stats.h"
#include "render/random_generator.h"
#include "render/scene_renderer.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "timeline/commands.h"
#include "timeline/script_text.h"
#include "timeline/timeline.h"

namespace stagewright {
namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the whole process, the rasterizer's threads included: steadier than the
// wall clock on a machine shared with other work.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // Only differences between two readings are used. With several threads busy at once, the
  // difference can be larger than the wall time of the same stretch.
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Declared ahead of its body because kProfile below takes its address.
int RunProfile(const std::vector<std::string>& args);

const Command kProfile = {"profile", "DEMO [--size WxH] [--fps 30|60] [--to TIME] [--seed N]",
                          "plays a demo in fixed steps without writing files and shows what each section and effect "
                          "costs",
                          &RunProfile};
// Must stay below kProfile: objects in one source file are initialized in the order they are
// written, and this one is built from it.
const CommandRegistration registration(kProfile);

struct Settings {
  std::string input;
  // A whole CheckOptions, though only its size is parsed here, so that RunProfile can copy it and
  // add the script and the callback.
  CheckOptions size;
  int fps = 30;
  // Left empty, the run goes on until DrawFrame reports the end of the show.
  std::optional<int32_t> to;
  uint32_t seed = 1;
};

// What a stretch of drawing cost.
struct Cost {
  int64_t count = 0;  // frames or effect draws
  double seconds = 0, worst = 0, cpu = 0;
  uint64_t draws = 0, blocks = 0, switches = 0, fragments = 0;

  // The device counts are running totals, so a stretch's share is the reading after it less the
  // reading before it. The time is handed in already as a difference.
  void Add(double s, double c, const gfx::gl::DeviceCounts& before, const gfx::gl::DeviceCounts& after) {
    ++count;
    seconds += s;
    cpu += c;
    worst = std::max(worst, s);
    draws += after.draws - before.draws;
    blocks += after.stateBlockApplications - before.stateBlockApplications;
    switches += after.programSwitches - before.programSwitches;
    fragments += after.fragments - before.fragments;
  }
};

// Keeps one open mark for effects and one for scene passes, so a pass can be measured inside an
// effect without disturbing the effect's mark. Two stretches of the same sort must not overlap,
// since the second start would overwrite the first.
class Profiler final : public EffectDrawObserver, public render::ScenePassObserver {
 public:
  explicit Profiler(gfx::Device* device) : device_(device) {}

  void BeforeEffect(const Effect&, int) override { effect_ = Start(); }
  void AfterEffect(const Effect& effect, int) override {
    // The map makes a zeroed Cost the first time a kind is drawn, so kinds need no registration
    // and undrawn ones get no row.
    const auto [s, c] = Stop(effect_, effects[effect.kind]);
    inEffects += s;
    inEffectsCpu += c;
  }
  // Scene passes are nested in a Scene effect's drawing: their waits add to its time.
  void BeforePass(const Scene&, const char*) override { pass_ = Start(); }
  // The seconds Stop returns are dropped on purpose: the enclosing effect's time already holds
  // them, and adding them to inEffects would take them off the frame twice.
  void AfterPass(const Scene& scene, const char* pass) override {
    // The file name is part of the key, so passes of the same name in two scenes get separate
    // rows.
    Stop(pass_, passes[scene.params.filename + " " + pass]);
  }

  std::map<std::string, Cost> effects, passes;
  // Play sets both back to zero before each frame and subtracts them from the frame's own time
  // afterwards.
  double inEffects = 0, inEffectsCpu = 0;  // of the current frame

 private:
  // A stretch being measured: the counts and clocks at its start.
  struct Mark {
    gfx::gl::DeviceCounts counts;
    Clock::time_point started;
    double startedCpu = 0;
  };
  // Braced values are evaluated left to right, so the counts are read first. The wait for earlier
  // drawing is over before the clocks start and is not charged to this stretch.
  Mark Start() const { return {gfx::gl::Counts(device_), Clock::now(), CpuSeconds()}; }
  // Adds the stretch to cost; returns its seconds and processor seconds. Reading the counts
  // waits for the drawing, so the time includes the rasterizer's.
  std::pair<double, double> Stop(const Mark& mark, Cost& cost) const {
    // Read before the clocks, the reverse of what a cheap counter would need: the wait for this
    // stretch's own drawing has to fall inside its time.
    const auto counts = gfx::gl::Counts(device_);
    const double s = std::chrono::duration<double>(Clock::now() - mark.started).count();
    const double c = CpuSeconds() - mark.startedCpu;
    cost.Add(s, c, mark.counts, counts);
    return {s, c};
  }

  gfx::Device* device_;
  Mark effect_, pass_;
};

std::optional<std::string> ParseArguments(const std::vector<std::string>& args, Settings& s) {
  const std::string usage = std::string(" (usage: stagewright profile ") + kProfile.usage + ")";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isOption = a == "--size" || a == "--fps" || a == "--to" || a == "--seed";
    // Checked once here, so that each ++i below surely finds a value.
    if (isOption && i + 1 >= args.size()) return a + " wants a value" + usage;
    if (a == "--size") {
      if (!ParseSize(args[++i], s.size)) return "--size wants WIDTHxHEIGHT, each 16 to 4096: " + args[i];
    } else if (a == "--fps") {
      const std::string& v = args[++i];
      if (v != "30" && v != "60") return "--fps wants 30 or 60: " + v;
      s.fps = std::stoi(v);
    } else if (a == "--to") {
      // Zero is refused too, because the run would then have no frames to measure.
      const auto time = ParseScriptTime(args[++i]);
      if (!time || *time <= 0) return "--to wants a time of the show after 0, m:ss:mmm or milliseconds: " + args[i];
      s.to = *time;
    } else if (a == "--seed") {
      // The upper bound is the largest uint32_t, so the cast below loses nothing.
      const auto seed = WholeNumber(args[++i], 0, 4294967295LL);
      if (!seed) return "--seed wants a whole number from 0 to 4294967295: " + args[i];
      s.seed = uint32_t(*seed);
    } else if (auto mistake = DemoArgument(a, s.input, usage)) {
      return mistake;
    }
  }
  if (s.input.empty()) return "which demo?" + usage;
  return std::nullopt;
}

// The sections of the show: the Script texts by time.
std::vector<std::pair<int32_t, std::string>> Sections() {
  std::vector<std::pair<int32_t, std::string>> sections;
  for (const auto& command : TheTimeline().Commands())
    if (const auto* script = dynamic_cast<const Script*>(command.get())) sections.emplace_back(script->time, script->text);
  // Stable, so texts that start at the same time keep their order among the commands; the later
  // one then names the section in Play.
  std::stable_sort(sections.begin(), sections.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return sections;
}

struct Outcome {
  std::vector<std::pair<std::string, Cost>> sections;  // in show order
  std::map<std::string, Cost> effects, passes;
  Cost outside;  // each frame's drawing outside the effects: clears, target copies, present
  int64_t frames = 0;
  double seconds = 0, cpu = 0;
  bool countsFragments = false;
  size_t programs = 0;
};

// Runs inside CheckDemo's afterLoad, since it needs the loaded timeline and the device. It resets
// the player's state, hooks the profiler in, draws step by step, unhooks, and then works out by
// subtraction what was drawn outside the effects.
Outcome Play(const Settings& s) {
  Outcome outcome;
  ConnectTargetClearSwitch();
  gDataFiles->Clear();
  // The same seed on each run (1 unless given) keeps the random numbers, and so the measured work,
  // comparable between runs.
  RandomGenerator::Instance().Seed(s.seed);
  TheFrameLoopState() = FrameLoopState{};
  TheDemoClock().Start(s.fps);

  const auto sections = Sections();
  // Maps a text to its row by index, because growing the vector moves its elements. Sections with
  // the same text share one row, placed where the text first came up.
  std::map<std::string, size_t> sectionIndex;
  auto sectionAt = [&](int32_t time) -> Cost& {
    std::string name = "(before the first Script text)";
    // There is no early exit: the last start not after the time wins. With starts at 0, 5000 and
    // 9000, time 6000 belongs to the text at 5000.
    for (const auto& [start, text] : sections)
      if (start <= time) name = text;
    auto [it, added] = sectionIndex.emplace(name, outcome.sections.size());
    if (added) outcome.sections.emplace_back(name, Cost{});
    // The reference holds only until the next call, which may add a row and move the others.
    return outcome.sections[it->second].second;
  };

  outcome.countsFragments = gfx::gl::CountFragments(gDevice, true);
  Profiler profiler(gDevice);
  SetEffectDrawObserver(&profiler);
  render::SetScenePassObserver(&profiler);
  // Rounds up, so that exactly the steps with a time before the end are played. For 1001 ms at 30
  // fps, (30030 + 999) / 1000 gives 31: step 30 at 1000 ms is the last. The product is taken in 64
  // bits because a long show would overflow 32.
  const int64_t endStep = s.to ? (int64_t(*s.to) * s.fps + 999) / 1000 : INT64_MAX;
  const auto runStarted = Clock::now();
  const double runStartedCpu = CpuSeconds();
  try {
    for (int64_t step = 0; step < endStep; ++step) {
      // Worked out from the step number, not by adding a rounded step, so the error never builds
      // up: at 30 fps the times run 0, 33, 66, 100.
      const int32_t time = int32_t(step * 1000 / s.fps);
      profiler.inEffects = profiler.inEffectsCpu = 0;
      // Same order as in the profiler: counts before clocks here, and counts before clocks again
      // after the frame, so the frame pays for its own drawing only.
      const auto before = gfx::gl::Counts(gDevice);
      const auto started = Clock::now();
      const double startedCpu = CpuSeconds();
      if (!DrawFrame()) break;
      const auto after = gfx::gl::Counts(gDevice);
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      const double cpu = CpuSeconds() - startedCpu;
      sectionAt(time).Add(seconds, cpu, before, after);
      ++outcome.frames;
      outcome.outside.count++;
      // A frame of 20 ms with 15 ms inside effects leaves 5 ms here. The draw counts of this row
      // are filled in after the loop.
      outcome.outside.seconds += seconds - profiler.inEffects;
      outcome.outside.cpu += cpu - profiler.inEffectsCpu;
      outcome.outside.worst = std::max(outcome.outside.worst, seconds - profiler.inEffects);
    }
  } catch (...) {
    // The observers point at a local object, so they must be unhooked before the exception leaves
    // this function.
    SetEffectDrawObserver(nullptr);
    render::SetScenePassObserver(nullptr);
    gfx::gl::CountFragments(gDevice, false);
    throw;
  }
  // Also covers the bookkeeping between frames, so the shares of the sections can add up to a
  // little less than 100%.
  outcome.seconds = std::chrono::duration<double>(Clock::now() - runStarted).count();
  outcome.cpu = CpuSeconds() - runStartedCpu;
  SetEffectDrawObserver(nullptr);
  render::SetScenePassObserver(nullptr);
  gfx::gl::CountFragments(gDevice, false);
  outcome.effects = std::move(profiler.effects);
  outcome.passes = std::move(profiler.passes);
  outcome.programs = gfx::gl::GeneratedProgramCount(gDevice);
  // What the frames drew outside the effects: the frames' totals less the effects'.
  Cost effectsTotal;
  // Scene passes are left out of this sum because their draws are already counted in the effects
  // around them.
  for (const auto& [kind, cost] : outcome.effects) {
    effectsTotal.draws += cost.draws;
    effectsTotal.blocks += cost.blocks;
    effectsTotal.switches += cost.switches;
    effectsTotal.fragments += cost.fragments;
  }
  Cost framesTotal;
  // Each counted frame was added to exactly one section, so the sections together give the frames'
  // totals.
  for (const auto& [name, cost] : outcome.sections) {
    framesTotal.draws += cost.draws;
    framesTotal.blocks += cost.blocks;
    framesTotal.switches += cost.switches;
    framesTotal.fragments += cost.fragments;
  }
  outcome.outside.draws = framesTotal.draws - effectsTotal.draws;
  outcome.outside.blocks = framesTotal.blocks - effectsTotal.blocks;
  outcome.outside.switches = framesTotal.switches - effectsTotal.switches;
  outcome.outside.fragments = framesTotal.fragments - effectsTotal.fragments;
  return outcome;
}

// One table: rows slowest first, every figure per frame (sections) or per draw of the effect.
void PrintTable(const char* title, const char* unit, std::vector<std::pair<std::string, Cost>> rows, double total,
                double pixels, bool fragments) {
  // The rows came in by value, so sorting them leaves the caller's show order alone.
  std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second.seconds > b.second.seconds; });
  std::printf("\n%s\n", title);
  // The label column fits the longest label (up to a limit, where a label ends in "...").
  constexpr size_t kMaxLabel = 60;
  int width = 24;
  for (const auto& [name, c] : rows)
    if (c.count != 0) width = std::max(width, int(std::min(name.size(), kMaxLabel)));
  auto label = [](const std::string& name) {
    // A name of 70 characters keeps its first 57 and gets three dots, which makes 60.
    return name.size() <= kMaxLabel ? name : name.substr(0, kMaxLabel - 3) + "...";
  };
  std::printf("%-*s %7s %8s %6s %8s %8s %8s %6s %6s %8s %8s\n", width, "", unit, "total s", "share", "ms each",
              "worst ms", "cpu ms", "draws", "blocks", "switches", fragments ? "frags/px" : "");
  for (const auto& [name, c] : rows) {
    // Skips rows without a single frame or draw, which would divide by zero below.
    if (c.count == 0) continue;
    const double n = double(c.count);
    char fragmentText[32] = "";
    // At 640x480, 614400 fragments per frame over 307200 pixels print as 2.00.
    if (fragments) std::snprintf(fragmentText, sizeof fragmentText, "%.2f", double(c.fragments) / n / pixels);
    // The worst time belongs to one frame or draw, so unlike the other figures it is not divided
    // by the count.
    std::printf("%-*s %7lld %8.2f %5.1f%% %8.2f %8.2f %8.2f %6.1f %6.1f %8.1f %8s\n", width, label(name).c_str(),
                (long long)c.count, c.seconds, total > 0 ? 100 * c.seconds / total : 0.0, 1000 * c.seconds / n,
                1000 * c.worst, 1000 * c.cpu / n, double(c.draws) / n, double(c.blocks) / n, double(c.switches) / n,
                fragmentText);
  }
}

int RunProfile(const std::vector<std::string>& args) {
  Settings s;
  if (const auto mistake = ParseArguments(args, s)) return Fail(*mistake);
  DataFileSet files;
  ScriptOrigin origin;
  if (const int failed = ReadDemoInput(s.input, files, &origin)) return failed;
  Outcome outcome;
  CheckOptions options = s.size;
  options.script = &origin;
  // Captures by reference: CheckDemo calls it while the demo is loaded, and the tables below use
  // only what it left in outcome.
  options.afterLoad = [&] { outcome = Play(s); };
  const CheckReport report = CheckDemo(std::move(files), options);
  if (!report.ok) return Fail(report.error);

  const double pixels = double(s.size.width) * s.size.height;
  std::printf("%s at %ux%u, %lld frames in fixed steps of 1/%d s, %zu generated programs\n", s.input.c_str(),
              s.size.width, s.size.height, (long long)outcome.frames, s.fps, outcome.programs);
  std::printf("Times include waiting for the rasterizer after each effect; cpu: processor time of all threads;\n"
              "frags/px: fragments shaded per screen pixel%s.\n",
              outcome.countsFragments ? "" : " (not counted: the driver offers no fragment count)");
  PrintTable("Per section (per frame)", "frames", outcome.sections, outcome.seconds, pixels, outcome.countsFragments);
  std::vector<std::pair<std::string, Cost>> effects(outcome.effects.begin(), outcome.effects.end());
  // The row joins the effects before sorting and takes its place by cost; its count is frames, not
  // effect draws.
  effects.emplace_back("(outside effects)", outcome.outside);
  PrintTable("Per effect kind (per draw of the effect)", "draws", effects, outcome.seconds, pixels,
             outcome.countsFragments);
  if (!outcome.passes.empty())
    PrintTable("Per scene pass (per drawing of the pass; inside the Scene effects above)", "draws",
               {outcome.passes.begin(), outcome.passes.end()}, outcome.seconds, pixels, outcome.countsFragments);
  std::printf("\nWhole run: %lld frames in %.2f s, %.1f frames per second; %.2f s of processor time (all threads)\n",
              (long long)outcome.frames, outcome.seconds,
              outcome.seconds > 0 ? double(outcome.frames) / outcome.seconds : 0.0, outcome.cpu);
  return 0;
}

}  // namespace
}  // namespace stagewright
