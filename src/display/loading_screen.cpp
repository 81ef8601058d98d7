#include "display/loading_screen.h"

#include "display/display_setup.h"
#include "platform/os/window.h"

LoadingScreen* gLoadingScreen = nullptr;

void LoadingScreen::Draw(int percent) {
  if (gDevice) {
    const gfx::Result level = gDevice->TestCooperativeLevel();
    if (level == gfx::D3DERR_DEVICELOST || level == gfx::D3DERR_DEVICENOTRESET) return;
  }
  // Each of the four stages is a quarter of the bar.
  const int done = stage < 0 ? 0 : (stage > 4 ? 4 : stage);
  const double weight = stage >= 0 && stage <= 3 ? 1.0 : 0.0;
  progress = (done + weight * percent * 0.01) * 0.25;
  os::Message message;
  while (os::PeekMessage(message, true)) {
    os::TranslateMessage(message);
    os::DispatchMessage(message);
  }
}

void CreateLoadingScreen() {
  if (!gLoadingScreen) gLoadingScreen = new LoadingScreen;
}

void DestroyLoadingScreen() {
  delete gLoadingScreen;
  gLoadingScreen = nullptr;
}
