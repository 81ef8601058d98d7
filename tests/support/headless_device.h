#pragma once
// The presentation settings the drawing tests open their headless devices with: a windowed
// A8R8G8B8 back buffer of the given size with a D24S8 depth-stencil, presented at once.
#include <cstdint>

#include "platform/gfx/device.h"

namespace testsupport {

inline gfx::PresentParameters HeadlessPresentParams(uint32_t width, uint32_t height, os::Window* window) {
  gfx::PresentParameters p;
  p.BackBufferWidth = width;
  p.BackBufferHeight = height;
  p.BackBufferFormat = gfx::D3DFMT_A8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect_ = gfx::D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = window;
  p.Windowed = true;
  p.EnableAutoDepthStencil = true;
  p.AutoDepthStencilFormat = gfx::D3DFMT_D24S8;
  p.FullScreen_PresentationInterval = gfx::D3DPRESENT_INTERVAL_IMMEDIATE;
  return p;
}

}  // namespace testsupport
