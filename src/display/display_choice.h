#pragma once
// The display settings the viewer picks before the window opens, and the rule that keeps a
// wished-for mode as closely as a list of offered modes allows.
#include <cstdint>
#include <vector>

#include "platform/gfx/device.h"

struct DisplayChoice {
  uint32_t adapter = 0;
  gfx::DevType deviceType = gfx::D3DDEVTYPE_HAL;
  // Refresh rate 200 and 3 samples are upper bounds: matching turns them into the highest
  // rate and sample count the hardware offers up to them.
  gfx::DisplayMode mode{1024, 768, 200, gfx::D3DFMT_X8R8G8B8};
  uint32_t samples = 3;
  // The accepted modes of the current adapter, smallest first in (width, height, refresh
  // rate, bits per pixel) order, whatever order the driver listed them in.
  std::vector<gfx::DisplayMode> modes;
  // Beyond the classic dialog: a window of the chosen size instead of full screen.
  bool windowed = false;
};

// 24, 32, 16 or 15 for the offered colour formats, 0 for every other format.
int BitsPerPixel(gfx::Format format);

// Modes compare by (width, height, refresh rate, bits per pixel).
bool ModeLess(const gfx::DisplayMode& a, const gfx::DisplayMode& b);
bool ModeSame(const gfx::DisplayMode& a, const gfx::DisplayMode& b);

// The mode equal to the wish in all four keys, else the greatest mode below it, else (every
// mode is greater) the smallest mode. The wish itself when the list is empty.
gfx::DisplayMode BestMatch(const gfx::DisplayMode& wish, const std::vector<gfx::DisplayMode>& modes);
