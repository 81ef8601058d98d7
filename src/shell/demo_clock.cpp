/*
 * Gives show time in one of two ways, chosen by Start: counter milliseconds minus base, or a count
 * of reads scaled by the fixed rate. Start has to come before a real-time Read, because it sets
 * the divisor countsPerMs.
 */
#include "shell/demo_clock.h"

#include "platform/os/clock.h"

int32_t DemoClock::CounterMs() const {
  // Kept as 32 bits; differences are taken modulo 2^32 so the wrap-around is harmless.
  return static_cast<int32_t>(static_cast<uint32_t>(os::QueryPerformanceCounter() / countsPerMs));
}

void DemoClock::Start(int32_t fps) {
  paused = false;
  elapsed = 0;
  // A counter slower than 1 kHz would make the divisor 0.
  countsPerMs = os::QueryPerformanceFrequency() / 1000;
  if (countsPerMs == 0) countsPerMs = 1;
  base.store(CounterMs(), std::memory_order_relaxed);
  fixedFps = fps;
}

int32_t DemoClock::Read() {
  if (fixedFps != 0) {
    // At 30 fps the reads give 0, 33, 66, 100: working from the count keeps rounding errors from
    // adding up.
    const int32_t t = static_cast<int32_t>(static_cast<int64_t>(elapsed) * 1000 / fixedFps);
    ++elapsed;
    return t;
  }
  if (paused) return elapsed;
  elapsed = static_cast<int32_t>(static_cast<uint32_t>(CounterMs()) -
                                 static_cast<uint32_t>(base.load(std::memory_order_relaxed)));
  return elapsed;
}

void DemoClock::TogglePause() {
  if (pauseListener_) pauseListener_(!paused);
  paused = !paused;
  // Resuming at counter 5000 with elapsed 1200 sets base to 3800, so the paused time is left out.
  if (!paused)
    base.store(static_cast<int32_t>(static_cast<uint32_t>(CounterMs()) - static_cast<uint32_t>(elapsed)),
               std::memory_order_relaxed);
}

void DemoClock::Seek(int32_t time) {
  if (fixedFps != 0) {
    // Rounds up: time 50 at 30 fps gives step 2, which reads as 66.
    elapsed = static_cast<int32_t>((static_cast<int64_t>(time) * fixedFps + 999) / 1000);
    return;
  }
  elapsed = time;
  base.store(static_cast<int32_t>(static_cast<uint32_t>(CounterMs()) - static_cast<uint32_t>(time)),
             std::memory_order_relaxed);
}

DemoClock& TheDemoClock() {
  static DemoClock clock;
  return clock;
}
