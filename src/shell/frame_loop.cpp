/*
 * Advances the show pass by pass and handles jumps and device loss. Due commands run before the
 * device is tested, so the script keeps its place while nothing can be drawn. A frame is drawn
 * when the time has moved or a redraw was requested; SeekFrameLoop sets up both conditions after
 * rebuilding the timeline. Loss and restoration each end their pass early but return true, so the
 * caller's loop goes on.
 */
#include "shell/frame_loop.h"

#include "display/display_setup.h"
#include "display/format_time.h"
#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "platform/os/window.h"
#include "render/scene_renderer.h"
#include "render/shadow_mapper.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "scene/scene_library.h"
#include "shell/demo_clock.h"
#include "timeline/effect.h"
#include "timeline/timeline.h"

using namespace gfx;

namespace {

constexpr intptr_t kKeyWasDown = intptr_t{1} << 30;

std::function<void()>& FrameOverlay() {
  static std::function<void()> overlay;
  return overlay;
}

struct ForcedLoss {
  int interval = 0;
  int drawnSinceLoss = 0;
};
ForcedLoss& TheForcedLoss() {
  static ForcedLoss loss;
  return loss;
}

// After a reset the device objects that died with it are made again; effects, scenes
// and state sets rebuild theirs when next drawn.
void RestoreLostDevice(FrameLoopState& state) {
  os::OutputDebugString("Corvalith: Restoring lost device @" + FormatTime(state.lastFrameTime) + "\r\n");
  Target& target = *Target::Instance();
  // The releases come before Reset because Direct3D 9 refuses to reset a device while default-pool
  // resources exist. A failed Reset brings the next pass through here again, so each release must
  // bear being repeated.
  ReleaseAllEffects();
  target.ReleaseDeviceObjects();
  gShadowMapper->ReleaseShadowSurfaces();
  StateSetBase::ReleaseAll();
  gSceneLibrary->InvalidateAllScenes();
  if (Failed(gDevice->Reset(&gDisplaySetup->presentParams))) return;  // tried again next pass
  // While the clock is paused the time does not move, so without this request the restored window
  // would not be drawn.
  gDisplaySetup->redrawRequested = true;
  target.RestoreDeviceObjects();
  gShadowMapper->CreateShadowSurfaces();
}

}  // namespace

void ConnectTargetClearSwitch() {
  SetTargetClearSwitch([](int32_t index, bool clear) {
    if (Target* target = Target::Instance(); target && index >= 0) target->SetEnabledClear(unsigned(index), clear);
  });
}

void SeekFrameLoop(int32_t time) {
  if (Target* target = Target::Instance())
    for (unsigned i = 0; i < target->EntryCount(); ++i) target->SetEnabledClear(i, true);
  if (gSceneLibrary)
    for (const auto& [name, scene] : gSceneLibrary->scenes()) render::ReplayParticles(*scene, 0);
  // The rebuild has to come before the loop below, which seeks the effects it has put on the
  // channels.
  TheTimeline().RebuildTo(time);
  for (const Channel& channel : Channels())
    if (channel.active && channel.effect && time < channel.effect->endTime)
      channel.effect->Seek(static_cast<int32_t>(static_cast<uint32_t>(time) -
                                                static_cast<uint32_t>(channel.effect->startTime)));
  TheDemoClock().Seek(time);
  FrameLoopState& state = TheFrameLoopState();
  state.now = time;
  // Without this, DrawFrame would raise an earlier time to that of the last drawn frame: a jump
  // from 60000 back to 5000 would stay at 60000.
  state.lastFrameTime = -1;
  if (gDisplaySetup) gDisplaySetup->redrawRequested = true;
}

void SetForcedDeviceLossInterval(int frames) {
  TheForcedLoss() = ForcedLoss{frames > 0 ? frames : 0, 0};
}

void SetFrameOverlay(std::function<void()> overlay) {
  FrameOverlay() = std::move(overlay);
}

FrameLoopState& TheFrameLoopState() {
  static FrameLoopState state;
  return state;
}

bool DrawFrame() {
  FrameLoopState& state = TheFrameLoopState();
  DemoClock& clock = TheDemoClock();
  Timeline& timeline = TheTimeline();

  os::Message message;
  while (os::PeekMessage(message, true)) {
    if (message.message == os::WM_QUIT) {
      os::OutputDebugString("Corvalith: Execution stops at " + FormatTime(state.lastFrameTime) + "\r\n");
      return false;
    }
    // Only a fresh press toggles: a held key's auto-repeats (previous state down, bit 30)
    // would flip the pause on and off for as long as it is held.
    if (message.message == os::WM_KEYDOWN && message.wParam == os::VK_PAUSE && !(message.lParam & kKeyWasDown))
      clock.TogglePause();
    os::TranslateMessage(message);
    os::DispatchMessage(message);
  }

  // The quit is only posted: this pass goes on, and the message loop of a later pass finds it and
  // returns false.
  if (timeline.IsExhausted() && !AnyChannelActive()) os::PostQuitMessage(0);

  state.now = clock.Read();
  // The music correction may move the clock's base, so a read can fall behind the last drawn
  // frame. If that was at 1000 and the clock now reads 990, time stands at 1000 until the clock
  // catches up.
  if (state.now < state.lastFrameTime) state.now = state.lastFrameTime;

  timeline.RunDueCommands(state.now);

  const Result level = gDevice->TestCooperativeLevel();
  if (level == D3DERR_DEVICELOST) {
    os::WaitMessage();
    return true;
  }
  if (level == D3DERR_DEVICENOTRESET) {
    RestoreLostDevice(state);
    return true;
  }

  // Nothing new to show. A paused show can block until a message arrives; a running one has only
  // read the same millisecond again and sleeps briefly.
  if (!gDisplaySetup->redrawRequested && state.now == state.lastFrameTime) {
    if (clock.paused)
      os::WaitMessage();
    else
      os::Sleep(1);
    return true;
  }
  state.lastFrameTime = state.now;

  Target& target = *Target::Instance();
  target.BeginFrame();
  static DefaultStates defaultStates;
  defaultStates.Apply(0);
  gDisplaySetup->stencilMaskActive = false;
  DrawChannels(state.now);
  target.Select(0, false, false, 1, 0);
  // Direct3D 9 wants Present outside a BeginScene/EndScene pair. The flag avoids ending a scene
  // that was not begun.
  if (gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
  if (FrameOverlay()) FrameOverlay()();
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  gDisplaySetup->redrawRequested = false;
  // Early returns do not reach this line, so only drawn frames count: interval 3 forces a loss
  // after the third, sixth and ninth.
  if (ForcedLoss& loss = TheForcedLoss(); loss.interval && ++loss.drawnSinceLoss == loss.interval) {
    loss.drawnSinceLoss = 0;
    os::OutputDebugString("Corvalith: Forcing device loss @" + FormatTime(state.lastFrameTime) + "\r\n");
    gDevice->SimulateDeviceLoss();
  }
  return true;
}
