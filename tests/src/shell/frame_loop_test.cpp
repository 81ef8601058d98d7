// The frame loop in-process, over the headless device: drawing, the end of the demo,
// pause, device loss, and the entry's error teardown.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/data_files.h"
#include "datastore/data_files_instance.h"
#include "display/display_setup.h"
#include "display/loading_screen.h"
#include "music/music_player.h"
#include "platform/os/clock.h"
#include "shell/frame_time_log.h"
#include "platform/os/log.h"
#include "platform/os/message_box.h"
#include "platform/os/window.h"
#include "render/shadow_mapper.h"
#include "resources/shader_library.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "resources/texture_library.h"
#include "scene/scene_library.h"
#include "shell/capture_frame.h"
#include "shell/demo_clock.h"
#include "shell/frame_loop.h"
#include "shell/win_main.h"
#include "support/script_writer.h"
#include "timeline/commands.h"
#include "timeline/timeline.h"

namespace {

using namespace testsupport;

std::vector<std::string> events;

class ProbeEffect : public Effect {
 public:
  explicit ProbeEffect(const ParamList& params) : name(params[0].text) {}
  void Render(int32_t localTime) override { events.push_back(name + " " + std::to_string(localTime)); }
  void ReleaseStates() override { events.push_back(name + " release"); }
  void Seek(int32_t localTime) override { events.push_back(name + " seek " + std::to_string(localTime)); }
  std::string name;
};
const RegisterEffect<ProbeEffect> registerProbe("Probe");

ByteVector Animate(int32_t time, int32_t duration, int32_t channel, const std::string& name) {
  return ScriptRecord(kAnimate, time,
                      {TextParam("Probe"), IntParam(0), IntParam(duration), IntParam(0), IntParam(channel), TextParam(name)});
}

class FrameLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    ResetChannelTable();
    os::LogCapture quiet;  // the set-up lines are not what these tests look at
    TheFrameLoopState() = FrameLoopState{};
    CreateDisplaySetup();
    ASSERT_TRUE(gDisplaySetup->Setup());
    DataFiles noFiles;  // no targets.bin: the back buffer alone
    Target::CreateInstance(noFiles);
    CreateShadowMapper();
    CreateSceneLibrary();
    os::SetPerformanceCounterSource([this] { return counter; }, 1000);
  }
  void TearDown() override {
    TheTimeline().DestroyAll();
    DestroySceneLibrary();
    DestroyShadowMapper();
    Target::DestroyInstance();
    StateSetBase::ReleaseAll();
    DestroyDisplaySetup();
    os::SetPerformanceCounterSource(nullptr);
  }
  void Load(const std::vector<ByteVector>& records, int fps) {
    TheTimeline().LoadScript(Concat(records));
    TheTimeline().Rewind();
    TheDemoClock().Start(fps);
  }
  // Runs passes until the loop ends (at most limit); returns how many returned true.
  int RunPasses(int limit) {
    int passes = 0;
    while (passes < limit && DrawFrame()) ++passes;
    return passes;
  }
  uint64_t counter = 1000000;  // ms, with a 1 kHz counter
};

TEST_F(FrameLoopTest, DemoEndsOnePassAfterTimelineAndChannelsAreDone) {
  os::LogCapture log;
  Load({Animate(0, 100, 0, "a"), Animate(33, 100, 1, "b")}, 30);
  // Passes at 0, 33, 66, 100 (a ends), 133 (b ends), 166 (posts the quit, still draws), then the end.
  EXPECT_EQ(RunPasses(20), 6);
  EXPECT_EQ(events,
            (std::vector<std::string>{"a 0", "b 0", "a 33", "b 33", "a 66", "b 67", "a release", "b release"}));
  EXPECT_NE(log.Text().find("Corvalith: Execution stops at 0:00:166\r\n"), std::string::npos);
}

TEST_F(FrameLoopTest, QuitBeforeAnyFrameLogsMinusOne) {
  os::LogCapture log;
  Load({ScriptRecord(kScript, 0, {TextParam("never")})}, 30);
  os::PostQuitMessage(0);
  EXPECT_FALSE(DrawFrame());
  EXPECT_EQ(log.Text(), "Corvalith: Execution stops at 0:00:-01\r\n");
}

TEST_F(FrameLoopTest, LostDeviceIsRestoredAndEveryPassTakesAStep) {
  os::LogCapture log;
  Load({Animate(0, 10000, 0, "shown"), Animate(5000, 100, 1, "later")}, 30);
  ASSERT_TRUE(DrawFrame());
  gDevice->SimulateDeviceLoss();
  ASSERT_TRUE(DrawFrame());  // lost: waits
  ASSERT_TRUE(DrawFrame());  // not reset: restores, draws nothing
  ASSERT_TRUE(DrawFrame());
  // Every live effect gave up its states, on a channel or not.
  std::sort(events.begin() + 1, events.begin() + 3);
  EXPECT_EQ(events, (std::vector<std::string>{"shown 0", "later release", "shown release", "shown 100"}));
  EXPECT_NE(log.Text().find("Corvalith: Restoring lost device @0:00:000\r\n"), std::string::npos) << log.Text();
}

TEST_F(FrameLoopTest, PauseFreezesTimeAndPaintRedrawsOnce) {
  Load({Animate(0, 100000, 0, "fx")}, 0);
  std::vector<bool> music;
  TheDemoClock().SetPauseListener([&](bool paused) { music.push_back(paused); });
  ASSERT_TRUE(DrawFrame());
  counter += 40;
  os::PostMessage(gDisplaySetup->window, os::WM_KEYDOWN, os::VK_PAUSE, 0);
  ASSERT_TRUE(DrawFrame());  // toggles before reading: frozen at 0, nothing drawn
  // Holding the key: its auto-repeats do not toggle again.
  SDL_Event repeat{};
  repeat.type = SDL_KEYDOWN;
  repeat.key.windowID = SDL_GetWindowID(os::NativeWindow(gDisplaySetup->window));
  repeat.key.keysym.sym = SDLK_PAUSE;
  repeat.key.repeat = 1;
  for (int i = 0; i < 3; ++i) SDL_PushEvent(&repeat);
  ASSERT_TRUE(DrawFrame());
  EXPECT_EQ(music, (std::vector<bool>{true}));
  counter += 500;
  ASSERT_TRUE(DrawFrame());
  os::PostMessage(gDisplaySetup->window, os::WM_PAINT, 0, 0);
  ASSERT_TRUE(DrawFrame());  // uncovered while paused: one frame at the frozen time
  ASSERT_TRUE(DrawFrame());
  os::PostMessage(gDisplaySetup->window, os::WM_KEYDOWN, os::VK_PAUSE, 0);
  ASSERT_TRUE(DrawFrame());  // resumes from the frozen time, without a jump
  counter += 10;
  ASSERT_TRUE(DrawFrame());
  EXPECT_EQ(events, (std::vector<std::string>{"fx 0", "fx 0", "fx 10"}));
  EXPECT_EQ(music, (std::vector<bool>{true, false}));
  TheDemoClock().SetPauseListener(nullptr);
}

TEST_F(FrameLoopTest, EnableClearSwitchesTheTargetsClear) {
  ConnectTargetClearSwitch();
  os::LogCapture quiet;
  auto enableClear = [](int32_t time, int32_t index, int32_t on) {
    return ScriptRecord(kEnableClear, time, {IntParam(index), IntParam(on)});
  };
  // Indices the targets do not have are ignored.
  Load({enableClear(0, 0, 0), enableClear(0, 3, 0), enableClear(0, -1, 0), enableClear(50, 0, 1),
        Animate(0, 100, 0, "fx")},
       30);
  ASSERT_TRUE(DrawFrame());
  ASSERT_EQ(Target::Instance()->EntryCount(), 1u);
  EXPECT_FALSE(Target::Instance()->GetEntry(0)->clear);
  ASSERT_TRUE(DrawFrame());
  ASSERT_TRUE(DrawFrame());
  EXPECT_TRUE(Target::Instance()->GetEntry(0)->clear);
  SetTargetClearSwitch(nullptr);
}

TEST_F(FrameLoopTest, SeekRebuildsWhatTheCommandsLeftAtThatTime) {
  ConnectTargetClearSwitch();
  os::LogCapture log;
  auto enable = [](int32_t time, int32_t channel, int32_t on) {
    return ScriptRecord(kEnableChannel, time, {IntParam(channel), IntParam(on)});
  };
  Load({Animate(0, 1000, 0, "a"), Animate(0, 2000, 1, "b"),
        ScriptRecord(kSetTarget, 300, {IntParam(1), IntParam(2)}), enable(400, 0, 0),
        ScriptRecord(kEnableClear, 500, {IntParam(0), IntParam(0)}), enable(600, 0, 1), Animate(700, 100, 0, "c"),
        Animate(3000, 100, 2, "late")},
       0);
  ASSERT_TRUE(DrawFrame());
  const size_t linesBefore = log.Text().size();
  struct Case {
    int32_t time;
    std::vector<std::string> events;  // seeks (channels 0 up), then the frame (channels 7 down)
    int32_t bTarget;
    bool clear;
  };
  const Case cases[] = {
      // Forward past the target switch, the clear switch and the start of c, which replaced a.
      {750, {"c seek 50", "b seek 750", "b 750", "c 50"}, 2, false},
      // Backward: b draws into its first target again and the clear is back on.
      {250, {"a seek 250", "b seek 250", "b 250", "a 250"}, 0, true},
      // Channel 0 switched off: a is live there but not drawn.
      {550, {"a seek 550", "b seek 550", "b 550"}, 2, false},
      // After c ended and a's time ran out: only b.
      {1500, {"b seek 1500", "b 1500", "c release"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    events.clear();
    SeekFrameLoop(c.time);
    ASSERT_TRUE(DrawFrame());
    EXPECT_EQ(events, c.events);
    ASSERT_NE(Channels()[1].effect, nullptr);
    EXPECT_EQ(Channels()[1].effect->target, c.bTarget);
    EXPECT_EQ(Target::Instance()->GetEntry(0)->clear, c.clear);
    EXPECT_EQ(TheFrameLoopState().lastFrameTime, c.time);
  }
  // The rebuilt commands wrote no log lines; the late one still runs when its time comes.
  EXPECT_EQ(log.Text().size(), linesBefore);
  events.clear();
  SeekFrameLoop(2990);
  counter += 20;
  ASSERT_TRUE(DrawFrame());
  EXPECT_EQ(events, (std::vector<std::string>{"late 10", "b release", "c release"}));
  EXPECT_NE(log.Text().find("Animate( Probe ) on chn 2"), std::string::npos);
  SetTargetClearSwitch(nullptr);
}

// Paints the top rows of its target red, so the capture's row order shows.
class TopBandEffect : public Effect {
 public:
  explicit TopBandEffect(const ParamList&) {}
  void Render(int32_t) override {
    Target::Instance()->Select(static_cast<uint32_t>(target), false, false, 1, 0);
    const gfx::Rect band{0, 0, int32_t(gDisplaySetup->presentParams.BackBufferWidth), 10};
    gDevice->Clear(1, &band, gfx::D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
  }
};
const RegisterEffect<TopBandEffect> registerTopBand("TopBand");

TEST_F(FrameLoopTest, CaptureWritesThePresentedFrameBottomUp) {
  Load({ScriptRecord(kAnimate, 0,
                     {TextParam("TopBand"), IntParam(0), IntParam(1000), IntParam(0), IntParam(0)})},
       30);
  CaptureFrameCounter() = 1;
  ASSERT_TRUE(DrawFrame());
  CaptureFrame();
  CaptureFrame();  // nothing new drawn: the same picture under the next number
  const size_t width = gDisplaySetup->presentParams.BackBufferWidth;
  const size_t height = gDisplaySetup->presentParams.BackBufferHeight;
  const size_t rowBytes = (3 * width + 3) / 4 * 4;
  for (const char* name : {"frame000001.bmp", "frame000002.bmp"}) {
    std::ifstream in(name, std::ios::binary);
    const std::vector<uint8_t> bmp{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bmp.size(), 54u + rowBytes * height) << name;
    const size_t lastRow = 54 + rowBytes * (height - 1);  // the top of the screen comes last
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + lastRow, bmp.begin() + lastRow + 3), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 57), (std::vector<uint8_t>{0, 0, 0}));
    std::remove(name);
  }
  EXPECT_EQ(CaptureFrameCounter(), 3);
}

TEST_F(FrameLoopTest, ForcedLossEveryNthDrawnFrameIsRestoredAndDrawsTheSamePicture) {
  os::LogCapture log;
  Load({Animate(0, 10000, 0, "fx"),
        ScriptRecord(kAnimate, 0, {TextParam("TopBand"), IntParam(0), IntParam(10000), IntParam(0), IntParam(1)})},
       30);
  // The top-left and bottom-left pixels of the presented picture.
  auto corners = [] {
    gfx::Surface* front = gDisplaySetup->GrabFrontBuffer();
    gfx::LockedRect locked{};
    if (!front || gfx::Failed(front->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY))) return std::vector<uint32_t>{};
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    const size_t bottom = size_t(locked.Pitch) * (gDisplaySetup->presentParams.BackBufferHeight - 1);
    std::vector<uint32_t> pixels{*reinterpret_cast<const uint32_t*>(bits) & 0xFFFFFFu,
                                 *reinterpret_cast<const uint32_t*>(bits + bottom) & 0xFFFFFFu};
    front->UnlockRect();
    return pixels;
  };
  SetForcedDeviceLossInterval(2);
  std::vector<std::vector<uint32_t>> drawn;
  // Passes at 0 and 33 draw, 66 is lost, 100 restores; 133 and 166 draw, 200 lost, 233
  // restores; 266 draws.
  for (int pass = 0; pass < 9; ++pass) {
    const int32_t before = TheFrameLoopState().lastFrameTime;
    ASSERT_TRUE(DrawFrame());
    if (TheFrameLoopState().lastFrameTime != before) drawn.push_back(corners());
  }
  SetForcedDeviceLossInterval(0);
  EXPECT_EQ(events, (std::vector<std::string>{"fx 0", "fx 33", "fx release", "fx 133", "fx 166", "fx release",
                                              "fx 266"}));
  ASSERT_EQ(drawn.size(), 5u);
  for (const auto& pixels : drawn) EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFF0000u, 0u}));
  const std::string text = log.Text();
  for (const char* line : {"Corvalith: Forcing device loss @0:00:033\r\n", "Corvalith: Restoring lost device @0:00:033\r\n",
                           "Corvalith: Forcing device loss @0:00:166\r\n", "Corvalith: Restoring lost device @0:00:166\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// The entry in this process: the test program carries no archive, so reading the data
// files fails during loading.
TEST(WinMainError, ErrorDuringLoadingIsShownOnceAfterEverythingIsDestroyed) {
  struct Box {
    std::string text, caption;
    uint32_t flags;
    bool allDestroyed;
  };
  static std::vector<Box> boxes;
  boxes.clear();
  os::SetMessageBoxHook([](const char* text, const char* caption, uint32_t flags) {
    boxes.push_back({text, caption, flags,
                     !gMusicPlayer && !gDisplaySetup && !gDevice && !gLoadingScreen && !gDataFiles &&
                         !Target::Instance() && !gShadowMapper && !TextureLibrary::Instance() &&
                         !ShaderLibrary::Instance() && !gSceneLibrary});
  });
  os::LogCapture log;
  EXPECT_EQ(WinMain(nullptr, nullptr, "", 1), 1);
  os::SetMessageBoxHook(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Data file is corrupt");
  EXPECT_EQ(boxes[0].caption, "Error!");
  EXPECT_EQ(boxes[0].flags, os::MB_SYSTEMMODAL | os::MB_ICONERROR);
  EXPECT_TRUE(boxes[0].allDestroyed);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Corvalith: Init stage 1/4 - Decompressing archive\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Allocating render targets"), std::string::npos);
}

}  // namespace

// The frame-time log: one line per frame with the show time, the time since the first frame
// and since the frame before, in milliseconds; nothing for a path that cannot be written.
TEST(FrameTimeLogTest, WritesEachFrameWithItsIntervals) {
  const std::string path = ::testing::TempDir() + "frames.txt";
  {
    FrameTimeLog log(path);
    ASSERT_TRUE(log.Active());
    log.Frame(0, 5000, 1000);   // ticks of 1 ms
    log.Frame(33, 5040, 1000);
    log.Frame(66, 5100, 1000);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "# frame show_ms wall_ms frame_ms\n1 0 0.00 0.00\n2 33 40.00 40.00\n3 66 100.00 60.00\n");
  EXPECT_FALSE(FrameTimeLog("/nonexistent-folder/frames.txt").Active());
  EXPECT_FALSE(FrameTimeLog("").Active());
}
