/*
 * Forwards timing to SDL, but one shared override can replace the counter and its frequency
 * together; sleeping and the tick count ignore it.
 */
#include "platform/os/clock.h"

#include <SDL.h>

#include <utility>

namespace os {
namespace {

struct CounterOverride {
  std::function<uint64_t()> source;
  uint64_t frequency = 0;
};

CounterOverride& Override() {
  static CounterOverride value;
  return value;
}

}  // namespace

uint64_t QueryPerformanceCounter() {
  if (Override().source) return Override().source();
  return SDL_GetPerformanceCounter();
}

uint64_t QueryPerformanceFrequency() {
  if (Override().source) return Override().frequency;
  return SDL_GetPerformanceFrequency();
}

void Sleep(uint32_t milliseconds) { SDL_Delay(milliseconds); }

// The cast keeps the low 32 bits, so the count wraps to 0 after 4294967295 ms, about 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(SDL_GetTicks64()); }

void SetPerformanceCounterSource(std::function<uint64_t()> source, uint64_t frequency) {
  Override().source = std::move(source);
  Override().frequency = frequency;
}

}  // namespace os
