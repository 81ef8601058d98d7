#include "shell/frame_loop.h"

#include "display/display_setup.h"
#include "platform/os/clock.h"
#include "platform/os/log.h"
#include "platform/os/window.h"
#include "render/shadow_mapper.h"
#include "resources/state_set.h"
#include "resources/target.h"
#include "scene/scene_library.h"
#include "shell/demo_clock.h"
#include "timeline/effect.h"
#include "display/format_time.h"
#include "timeline/timeline.h"

using namespace gfx;

namespace {

// The render states every frame starts from.
class DefaultStates : public StateSetBase {
 protected:
  void Record() override {
    BeginBlock();
    gDevice->SetRenderState(D3DRS_DITHERENABLE, 1);
    gDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    gDevice->SetRenderState(D3DRS_STENCILENABLE, 0);
    gDevice->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    gDevice->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFFu);
    gDevice->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFFu);
    gDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    gDevice->SetRenderState(D3DRS_STENCILREF, 0);
    for (uint32_t stage = 0; stage < 3; ++stage) gDisplaySetup->SetTextureFilter(stage, true, false);
    EndBlock();
  }
};

// After a reset the device objects that died with it are made again; effects, scenes
// and state sets rebuild theirs when next drawn.
void RestoreLostDevice(FrameLoopState& state) {
  os::OutputDebugString("Corvalith: Restoring lost device @" + FormatTime(state.lastFrameTime) + "\r\n");
  ReleaseAllEffects();
  gTarget->ReleaseDeviceObjects();
  gShadowMapper->ReleaseShadowSurfaces();
  StateSetBase::ReleaseAll();
  gSceneLibrary->InvalidateAllScenes();
  if (Failed(gDevice->Reset(&gDisplaySetup->presentParams))) return;  // tried again next pass
  gDisplaySetup->redrawRequested = true;
  gTarget->RestoreDeviceObjects();
  gShadowMapper->CreateShadowSurfaces();
}

}  // namespace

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
    if (message.message == os::WM_KEYDOWN && message.wParam == os::VK_PAUSE) clock.TogglePause();
    os::TranslateMessage(message);
    os::DispatchMessage(message);
  }

  if (timeline.IsExhausted() && !AnyChannelActive()) os::PostQuitMessage(0);

  state.now = clock.Read();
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

  if (!gDisplaySetup->redrawRequested && state.now == state.lastFrameTime) {
    if (clock.paused)
      os::WaitMessage();
    else
      os::Sleep(1);
    return true;
  }
  state.lastFrameTime = state.now;

  gTarget->BeginFrame();
  static DefaultStates defaultStates;
  defaultStates.Apply(0);
  gDisplaySetup->stencilMaskActive = false;
  DrawChannels(state.now);
  gTarget->Select(0, false, false, 1, 0);
  if (gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  gDisplaySetup->redrawRequested = false;
  return true;
}
