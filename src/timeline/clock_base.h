#pragma once
// The part of the demo clock that the music correction rewrites. The demo clock derives
// from it; the music player's sync callback reaches it from its own thread.
#include <atomic>
#include <cstdint>

struct ClockBase {
  // Performance-counter time, in milliseconds, at which the demo time was 0. One 32-bit
  // store from the sync thread, read by the main thread on its next clock read.
  std::atomic<int32_t> base{0};
  // Performance-counter frequency / 1000; 0 until the clock is started.
  uint64_t countsPerMs = 0;
};
