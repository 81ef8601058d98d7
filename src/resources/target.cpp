#include "resources/target.h"

#include "display/display_setup.h"

using namespace gfx;

Target* gTarget = nullptr;

Target::Target() {
  entries.resize(1);
  TakeBackBuffer();
}

void Target::TakeBackBuffer() {
  Entry& back = entries[0];
  if (Failed(gDevice->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, back.colour.Out()))) back.colour = nullptr;
  if (Failed(gDevice->GetDepthStencilSurface(back.depth.Out()))) back.depth = nullptr;
  back.viewport = Viewport{0, 0, gDisplaySetup->presentParams.BackBufferWidth, gDisplaySetup->presentParams.BackBufferHeight,
                           0.0f, 1.0f};
  current = 0;
}

void Target::BeginFrame() {
  for (Entry& entry : entries) entry.clearPending = entry.clear;
}

bool Target::Select(uint32_t index, bool clearZ, bool clearStencil, int clearMode, Color clearColor) {
  if (index >= entries.size() || !entries[index].colour) return false;
  Entry& entry = entries[index];
  if (gDisplaySetup->inScene) {
    gDevice->EndScene();
    gDisplaySetup->inScene = false;
  }
  const Result set = gDevice->SetRenderTarget(entry.colour.Get(), entry.depth.Get());
  if (Failed(set)) ReportDeviceError("SetRenderTarget", set);
  gDevice->SetViewport(&entry.viewport);
  current = index;
  uint32_t flags = 0;
  if (clearZ) flags |= D3DCLEAR_ZBUFFER;
  if (clearStencil) flags |= D3DCLEAR_STENCIL;
  if (entry.clearPending && clearMode == 1) flags |= D3DCLEAR_TARGET;
  if (flags) gDevice->Clear(0, nullptr, flags, clearColor, 1.0f, 0);
  if (clearMode != 2) entry.clearPending = false;
  gDisplaySetup->EnsureScene();
  return true;
}

void Target::SetEnabledClear(int32_t index, bool clear) {
  if (static_cast<uint32_t>(index) < entries.size()) entries[static_cast<size_t>(index)].clear = clear;
}

void Target::ReleaseDeviceObjects() {
  for (Entry& entry : entries) {
    entry.colour = nullptr;
    entry.depth = nullptr;
  }
}

void Target::RestoreDeviceObjects() {
  TakeBackBuffer();
  // Both buffers start black after a reset.
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  gDevice->Present(nullptr, nullptr, nullptr, nullptr);
  gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
}

void CreateTarget() {
  if (!gTarget) gTarget = new Target;
}

void DestroyTarget() {
  delete gTarget;
  gTarget = nullptr;
}
