#pragma once
// The render targets effects draw into, addressed by index; 0 is the back buffer.
//
// Stand-in: only the back buffer exists ("targets.bin" is not read yet, so there are no
// off-screen targets, no letterbox and no cube map). Its per-frame clear, the clear
// switch and the selection rules are complete.
#include <cstdint>
#include <vector>

#include "platform/gfx/device.h"

class Target {
 public:
  struct Entry {
    gfx::Ref<gfx::Surface> colour;
    gfx::Ref<gfx::Surface> depth;
    gfx::Viewport viewport{};
    bool clear = true;
    bool clearPending = false;
  };

  // Takes the device's back buffer and depth surface as entry 0.
  Target();

  // Arms every entry's pending clear from its clear switch (start of each drawn frame).
  void BeginFrame();
  // clearMode 0 overwrites (drops the pending clear), 1 draws over (clears when
  // pending), 2 peeks (neither clears nor consumes). False for a missing target.
  bool Select(uint32_t index, bool clearZ, bool clearStencil, int clearMode, gfx::Color clearColor);
  void SetEnabledClear(int32_t index, bool clear);
  size_t Count() const { return entries.size(); }

  // Around a device reset.
  void ReleaseDeviceObjects();
  void RestoreDeviceObjects();

  std::vector<Entry> entries;
  uint32_t current = 0;

 private:
  void TakeBackBuffer();
};

extern Target* gTarget;
void CreateTarget();
void DestroyTarget();
