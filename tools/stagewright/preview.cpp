// stagewright preview DEMO: the show in a window, played by the player's own frame loop with
// its music. Seeking rebuilds the timeline to the new time (SeekFrameLoop); a change to the
// input is built in memory as check builds it and loaded at the same show time.
#include "preview.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "command.h"
#include "demo_check.h"
#include "editor.h"
#include "display/display_setup.h"
#include "display/format_time.h"
#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "music/music_player.h"
#include "platform/gfx/gl/context_sharing.h"
#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/trace/recorder.h"
#include "platform/os/clock.h"
#include "platform/os/window.h"
#include "render/random_generator.h"
#include "resources/target.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "support_io.h"
#include "timeline/commands.h"
#include "timeline/effect.h"
#include "timeline/timeline.h"

namespace stagewright {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int RunPreviewCommand(const std::vector<std::string>& args);

const Command kPreview = {
    "preview", "DEMO [--size WxH]",
    "plays a demo (source folder, data folder or packed player) in a window to seek, loop and reload on save",
    &RunPreviewCommand};
const CommandRegistration registration(kPreview);

constexpr int kFrameRate = 30;  // the frame grid of steps and of the overlay's frame number

int32_t FrameTime(int64_t frame) {
  return int32_t(frame * 1000 / kFrameRate);
}

// The last frame of the grid at or before time.
int64_t FrameAt(int32_t time) {
  int64_t frame = int64_t(time) * kFrameRate / 1000;
  while (FrameTime(frame + 1) <= time) ++frame;
  while (frame > 0 && FrameTime(frame) > time) --frame;
  return frame;
}

// Names, sizes and modification times of the input's files: a change shows as a new text.
std::string Signature(const std::string& input) {
  std::map<std::string, std::string> entries;
  auto add = [&](const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    entries[path.filename().string()] = std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) +
                                        "." + std::to_string(info.st_mtim.tv_nsec);
  };
  std::error_code error;
  if (fs::is_directory(input, error)) {
    for (const auto& entry : fs::directory_iterator(input, error))
      if (entry.is_regular_file(error)) add(entry.path());
  } else {
    add(input);
  }
  std::string text;
  for (const auto& [name, stamp] : entries) text += name + "=" + stamp + "\n";
  return text;
}

std::optional<std::vector<uint8_t>> MusicTxt(const DataFileSet& files) {
  for (const auto& [name, bytes] : files)
    if (Lower(name) == "music.txt") return bytes;
  return std::nullopt;
}

// The name of the effect each Animate command made, as its log line gives it ("Scene NAME"
// for scenes).
std::map<const Effect*, std::string> EffectLabels() {
  std::map<const Effect*, std::string> labels;
  for (const auto& command : TheTimeline().Commands()) {
    const auto* animate = dynamic_cast<const Animate*>(command.get());
    if (!animate || !animate->effect) continue;
    const std::string& line = animate->description;
    const size_t from = line.find("Animate( "), to = line.rfind(" ) on chn");
    labels[animate->effect.get()] =
        from != std::string::npos && to != std::string::npos && to > from + 9 ? line.substr(from + 9, to - from - 9)
                                                                              : "effect";
  }
  return labels;
}

// Why a run of the loaded demo ended.
enum class Ending { kQuit, kReload };

class Session final : public PreviewSession {
 public:
  Session(const PreviewOptions& options, PreviewState& state, std::string& watched, Editor& editor)
      : options_(options), state_(state), watched_(watched), editor_(editor) {}

  const PreviewState& State() const override { return state_; }
  const Editor& Editing() const override { return editor_; }

  std::vector<uint8_t> Picture(int& width, int& height) const override {
    return SurfaceRgb(gDisplaySetup ? gDisplaySetup->GrabFrontBuffer() : nullptr, width, height);
  }

  int32_t MusicPosition() const override { return gMusicPlayer ? gMusicPlayer->Position() : -1; }

  int32_t ClockTime() const override {
    const DemoClock& clock = TheDemoClock();
    if (clock.paused || clock.countsPerMs == 0) return clock.elapsed;
    const auto counter = uint32_t(os::QueryPerformanceCounter() / clock.countsPerMs);
    return int32_t(counter - uint32_t(clock.base.load(std::memory_order_relaxed)));
  }

  // Plays the loaded demo (CheckDemo's afterLoad) until it is closed or its input changed;
  // newFiles then holds the input built again.
  Ending Run(const std::optional<std::vector<uint8_t>>& musicTxt, DataFileSet& newFiles, ScriptOrigin& newOrigin) {
    struct Cleanup {
      ~Cleanup() {
        SetFrameOverlay(nullptr);
        if (imgui) {
          ImGui_ImplOpenGL3_Shutdown();
          ImGui::DestroyContext();
        }
        if (gMusicPlayer) gMusicPlayer->Stop();
        DestroyMusicPlayer();
        SetTargetClearSwitch(nullptr);
      }
      bool imgui = false;
    } cleanup;

    // What start-up does between loading and the first frame.
    ConnectTargetClearSwitch();
    gDataFiles->Clear();
    RandomGenerator::Instance().Seed(RandomGenerator::ClockSeed());
    TheFrameLoopState() = FrameLoopState{};
    TheDemoClock().Start(0);
    CreateMusicPlayer();
    gMusicPlayer->clock = &TheDemoClock();
    gMusicPlayer->Load(musicTxt);
    gMusicPlayer->Play();
    labels_ = EffectLabels();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) throw std::runtime_error("cannot set up the overlay's drawing");
    cleanup.imgui = true;
    SetFrameOverlay([this] { DrawOverlay(); });

    Seek(state_.time);
    fpsStart_ = Clock::now();
    lastPoll_ = Clock::now();
    for (;;) {
      if (!HandleMessages()) return Ending::kQuit;
      if (Clock::now() - lastPoll_ >= std::chrono::milliseconds(options_.pollMs)) {
        lastPoll_ = Clock::now();
        if (InputChanged(newFiles, newOrigin)) return Ending::kReload;
      }
      std::string failed;
      if (editor_.TakeBuild(newFiles, failed, &newOrigin)) return Ending::kReload;
      if (!failed.empty()) state_.message = std::move(failed);
      if (const auto time = editor_.TakeSeek()) Seek(*time);
      Advance();
      gDisplaySetup->redrawRequested = true;  // the overlay changes even when the show does not
      if (!DrawFrame()) return Ending::kQuit;
      state_.time = std::max(0, TheFrameLoopState().lastFrameTime);
      CountFrame();
      if (options_.onPass && !options_.onPass(*this)) return Ending::kQuit;
      if (state_.paused) SDL_Delay(15);
    }
  }

 private:
  // Moves the show, its clock and the music to time; the clock runs (and the music plays)
  // from there at speed 1 unless paused; at other speeds the preview drives the clock.
  void Seek(int32_t time) {
    time = std::max(0, time);
    SeekFrameLoop(time);
    Anchor(time);
    state_.time = time;
  }

  void Anchor(int32_t time) {
    anchorShow_ = time;
    anchorReal_ = Clock::now();
    DemoClock& clock = TheDemoClock();
    const bool musicRuns = !state_.paused && state_.speed == 1.0;
    if (musicRuns) {
      clock.paused = false;
      clock.Seek(time);
    } else {
      clock.paused = true;
      clock.elapsed = time;
    }
    if (!gMusicPlayer || !gMusicPlayer->HasMusic()) return;
    if (musicRuns) {
      gMusicPlayer->Seek(time);
      if (gMusicPlayer->IsPaused()) gMusicPlayer->SetPaused(false);
    } else {
      if (!gMusicPlayer->IsPaused()) gMusicPlayer->SetPaused(true);
      gMusicPlayer->Seek(time);
    }
  }

  // The show time on screen, or where the last jump went.
  int32_t Now() const { return state_.time; }

  // The clock at speeds other than 1, the loop, and the end of the show.
  void Advance() {
    DemoClock& clock = TheDemoClock();
    if (!state_.paused && state_.speed != 1.0) {
      const double real = std::chrono::duration<double, std::milli>(Clock::now() - anchorReal_).count();
      clock.elapsed = anchorShow_ + int32_t(std::lround(real * state_.speed));
    }
    if (!state_.paused && state_.loopStart && state_.loopEnd && ClockTime() >= *state_.loopEnd)
      Seek(*state_.loopStart);
  }

  void SetPaused(bool paused) {
    if (paused == state_.paused) return;
    state_.paused = paused;
    Anchor(Now());
  }

  void Step(int direction) {
    SetPaused(true);
    const int32_t now = Now();
    int64_t frame = FrameAt(now);
    if (direction > 0) ++frame;
    else if (FrameTime(frame) == now) --frame;
    Seek(FrameTime(std::max<int64_t>(0, frame)));
  }

  void SetLoopPoint(bool start) {
    (start ? state_.loopStart : state_.loopEnd) = Now();
    if (state_.loopStart && state_.loopEnd && *state_.loopStart > *state_.loopEnd)
      std::swap(*state_.loopStart, *state_.loopEnd);
  }

  void OnKey(uint32_t key) {
    switch (key) {
      case os::VK_SPACE: SetPaused(!state_.paused); break;
      case os::VK_LEFT: state_.paused ? Step(-1) : Seek(Now() - 1000); break;
      case os::VK_RIGHT: state_.paused ? Step(+1) : Seek(Now() + 1000); break;
      case os::VK_DOWN: Seek(Now() - 1000); break;
      case os::VK_UP: Seek(Now() + 1000); break;
      case os::VK_NEXT: Seek(Now() - 10000); break;
      case os::VK_PRIOR: Seek(Now() + 10000); break;
      case os::VK_HOME: Seek(0); break;
      case 'A': SetLoopPoint(true); break;
      case 'B': SetLoopPoint(false); break;
      case 'C': state_.loopStart.reset(), state_.loopEnd.reset(); break;
      case os::VK_TAB: state_.overlay = !state_.overlay; break;
      case 'S': pictureWanted_ = true; break;
      default:
        if (key >= '1' && key < '1' + std::size(kPreviewSpeeds)) {
          state_.speed = kPreviewSpeeds[key - '1'];
          Anchor(Now());
        }
    }
  }

  // The window's messages; false when the preview is to end. The frame loop finds none
  // left, so the keys are the preview's, not the player's.
  bool HandleMessages() {
    os::Message message;
    while (os::PeekMessage(message, true)) {
      if (editor_.HandleMessage(message.message, message.wParam, message.lParam)) {
        if (editor_.QuitNow()) return false;
        continue;
      }
      switch (message.message) {
        case os::WM_QUIT:
          // From the frame loop when the show ended: it waits at its end, or loops. Any
          // other quit (a close the frame loop's own message pass handled) ends the preview.
          if (!TheTimeline().IsExhausted() || AnyChannelActive()) return false;
          if (state_.loopStart && state_.loopEnd) Seek(*state_.loopStart);
          else SetPaused(true);
          continue;
        // Quitting with unsaved edits asks first.
        case os::WM_CLOSE:
          if (editor_.MayQuit()) return false;
          continue;
        case os::WM_KEYDOWN:
          if (message.wParam == os::VK_ESCAPE) {
            if (editor_.MayQuit()) return false;
            continue;
          }
          OnKey(uint32_t(message.wParam));
          continue;
        case os::WM_SYSKEYDOWN:
          if (message.wParam == os::VK_F4 && editor_.MayQuit()) return false;
          break;
        case os::WM_SYSCOMMAND:
          if (message.wParam == os::SC_CLOSE) {
            if (editor_.MayQuit()) return false;
            continue;
          }
          break;
        default:
          break;
      }
      os::DispatchMessage(message);
    }
    return true;
  }

  // True when the input changed and builds; a build that fails leaves its message.
  bool InputChanged(DataFileSet& newFiles, ScriptOrigin& newOrigin) {
    std::string signature = Signature(options_.input);
    if (signature == watched_) return false;
    watched_ = std::move(signature);
    DataFileSet files;
    std::string messages = editor_.ReadInput(files, &newOrigin);
    if (!messages.empty()) {
      state_.message = std::move(messages);
      return false;
    }
    newFiles = std::move(files);
    return true;
  }

  void CountFrame() {
    ++framesCounted_;
    const double seconds = std::chrono::duration<double>(Clock::now() - fpsStart_).count();
    if (seconds >= 0.5) {
      fps_ = double(framesCounted_) / seconds;
      framesCounted_ = 0;
      fpsStart_ = Clock::now();
    }
  }

  void SavePicture() {
    pictureWanted_ = false;
    const TargetEntry* back = Target::Instance() ? Target::Instance()->GetEntry(0) : nullptr;
    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = SurfaceRgb(back ? back->colorSurface.Get() : nullptr, width, height);
    std::string name = FormatTime(Now());
    std::replace(name.begin(), name.end(), ':', '-');
    const std::string path = (fs::path(options_.pictureFolder) / ("preview-" + name + ".png")).string();
    if (rgb.empty() || !stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3)) {
      state_.message = "cannot write " + path;
      return;
    }
    state_.pictures.push_back(path);
  }

  // Over the finished frame, on the back buffer, before it is presented. The picture S
  // saves is taken first, without the overlay.
  void DrawOverlay() {
    if (pictureWanted_) SavePicture();
    if (!state_.overlay) return;
    const TargetEntry* back = Target::Instance() ? Target::Instance()->GetEntry(0) : nullptr;
    if (!back) return;
    // Makes the device bind the back buffer for drawing; the flags clear nothing.
    Target::Instance()->Select(0, false, false, 2, 0);
    gDevice->Clear(0, nullptr, 0, 0, 1.0f, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(back->width), float(back->height));
    const auto now = Clock::now();
    io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(now - lastOverlay_).count());
    lastOverlay_ = now;
    editor_.Feed();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    BuildOverlay();
    editor_.Draw({Now(), state_.loopStart, state_.loopEnd});
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    // The back buffer's rows run top-down (Direct3D's way) and are flipped when presented:
    // ImGui's bottom-up projection is turned over to match.
    const float h = io.DisplaySize.y;
    for (int i = 0; i < data->CmdListsCount; ++i) {
      ImDrawList* list = data->CmdLists[i];
      for (ImDrawVert& vertex : list->VtxBuffer) vertex.pos.y = h - vertex.pos.y;
      for (ImDrawCmd& command : list->CmdBuffer) {
        const float top = command.ClipRect.y, bottom = command.ClipRect.w;
        command.ClipRect.y = h - bottom;
        command.ClipRect.w = h - top;
      }
    }
    ImGui_ImplOpenGL3_RenderDrawData(data);
    // The overlay's drawing went past the device (the GL one, behind a trace's recorder).
    gfx::gl::ForgetGlState(gfx::trace::InnerDevice(gDevice));
  }

  void BuildOverlay() {
    ImGui::SetNextWindowPos(ImVec2(8, 8));
    ImGui::SetNextWindowBgAlpha(0.65f);
    ImGui::Begin("preview", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    const int32_t now = Now();
    ImGui::Text("%s  frame %lld  %.0f fps", FormatTime(now).c_str(), (long long)FrameAt(now), fps_);
    std::string mode = state_.paused ? "paused" : "playing";
    char speed[48];
    std::snprintf(speed, sizeof speed, "  %.2gx%s", state_.speed, state_.speed != 1.0 ? ", music muted" : "");
    mode += speed;
    if (state_.loopStart || state_.loopEnd)
      mode += "  loop " + (state_.loopStart ? FormatTime(*state_.loopStart) : std::string("?")) + " - " +
              (state_.loopEnd ? FormatTime(*state_.loopEnd) : std::string("?"));
    ImGui::TextUnformatted(mode.c_str());
    if (editor_.Open()) {  // the editor's timeline shows the channels
      ImGui::End();
      return;
    }
    ImGui::Separator();
    const auto& channels = Channels();
    bool any = false;
    for (size_t i = 0; i < channels.size(); ++i) {
      const Channel& channel = channels[i];
      const Effect* effect = channel.effect;
      if (!channel.active || !effect || now >= effect->endTime) continue;
      any = true;
      const auto label = labels_.find(effect);
      ImGui::Text("%zu  %-16s %s of %s  target %d%s", i, label != labels_.end() ? label->second.c_str() : "effect",
                  FormatTime(now - effect->startTime).c_str(), FormatTime(effect->endTime - effect->startTime).c_str(),
                  int(effect->target), channel.enabled ? "" : "  (off)");
    }
    if (!any) ImGui::TextDisabled("no effect plays");
    if (!state_.message.empty()) {
      ImGui::Separator();
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.45f, 0.4f, 1.0f));
      ImGui::TextUnformatted(state_.message.c_str());
      ImGui::PopStyleColor();
      ImGui::TextDisabled("still showing the last good version");
    }
    ImGui::Separator();
    ImGui::TextDisabled("Space play/pause  Left/Right frame (paused) or 1 s  Up/Down 1 s  PgUp/PgDn 10 s");
    ImGui::TextDisabled("Home start  A/B loop from/to  C no loop  1-7 speed  S picture  Tab overlay  Esc quit");
    if (editor_.Available()) ImGui::TextDisabled("E edit the show");
    ImGui::End();
  }

  const PreviewOptions& options_;
  PreviewState& state_;
  std::string& watched_;
  Editor& editor_;
  std::map<const Effect*, std::string> labels_;
  int32_t anchorShow_ = 0;
  Clock::time_point anchorReal_, fpsStart_, lastPoll_, lastOverlay_ = Clock::now();
  int framesCounted_ = 0;
  double fps_ = 0;
  bool pictureWanted_ = false;
};

int RunPreviewCommand(const std::vector<std::string>& args) {
  PreviewOptions options;
  CheckOptions size;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size" && i + 1 < args.size()) {
      if (!ParseSize(args[++i], size)) return Fail("--size wants WIDTHxHEIGHT, each 16 to 4096: " + args[i]);
    } else if (options.input.empty() && !args[i].empty() && args[i][0] != '-') {
      options.input = args[i];
    } else {
      return Usage(kPreview);
    }
  }
  if (options.input.empty()) return Usage(kPreview);
  options.width = size.width;
  options.height = size.height;
  return RunPreview(options);
}

}  // namespace

int RunPreview(const PreviewOptions& options) {
  PreviewState state;
  Editor editor(options.input);
  std::string watched = Signature(options.input);
  DataFileSet good;
  ScriptOrigin goodOrigin;  // where each version's script came from
  if (const int failed = ReadDemoInput(options.input, good, &goodOrigin)) return failed;

  // Every version loads on the same window and device (CheckOptions::next).
  DataFileSet current = good, changed;
  ScriptOrigin currentOrigin = goodOrigin, changedOrigin;
  bool trying = false;  // current is a new version not yet seen to load
  Ending ending = Ending::kQuit;
  CheckOptions check;
  check.width = options.width;
  check.height = options.height;
  check.visible = true;
  check.script = &currentOrigin;
  check.afterLoad = [&] {
    if (trying) {
      good = current;
      goodOrigin = currentOrigin;
      state.message.clear();
      ++state.reloads;
      trying = false;
    }
    Session session(options, state, watched, editor);
    ending = session.Run(MusicTxt(current), changed, changedOrigin);
  };
  check.next = [&](const std::string* error) -> std::optional<DataFileSet> {
    if (error) {
      // A new version that does not load: its message, and the last good one again. The
      // last good one failing ends the preview with its message.
      if (!trying) return std::nullopt;
      state.message = *error;
      trying = false;
      current = good;
      currentOrigin = goodOrigin;
      return current;
    }
    if (ending == Ending::kQuit) return std::nullopt;
    current = std::move(changed);
    currentOrigin = std::move(changedOrigin);
    trying = true;
    return current;
  };
  const CheckReport report = CheckDemo(good, check);
  if (!report.ok) return Fail(report.error);
  return 0;
}

}  // namespace stagewright
