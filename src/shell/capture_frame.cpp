#include "shell/capture_frame.h"

#include <cstdio>

#include "display/display_setup.h"
#include "shell/bmp_writer.h"

int& CaptureFrameCounter() {
  static int counter = 1;
  return counter;
}

void CaptureFrame() {
  char name[32];
  std::snprintf(name, sizeof name, "frame%06d.bmp", CaptureFrameCounter()++);
  gfx::Surface* surface = gDisplaySetup->GrabFrontBuffer();
  if (!surface) return;  // no file; the number stays used
  const uint32_t width = gDisplaySetup->presentParams.BackBufferWidth;
  const uint32_t height = gDisplaySetup->presentParams.BackBufferHeight;
  gfx::LockedRect locked;
  if (gfx::Failed(surface->LockRect(&locked, nullptr, gfx::D3DLOCK_READONLY))) {
    WriteBmp(name, width, height, nullptr);
    return;
  }
  const auto* bits = static_cast<const uint8_t*>(locked.pBits);
  WriteBmp(name, width, height, [&](uint32_t y) { return bits + static_cast<size_t>(locked.Pitch) * y; });
  surface->UnlockRect();
}
