#pragma once
// The single time base of the show: signed milliseconds from the performance counter,
// with pause, or a fixed step per read when frames are dumped.
#include <cstdint>
#include <functional>

#include "timeline/clock_base.h"

class DemoClock : public ClockBase {
 public:
  // fixedFps 0 follows real time; otherwise every Read advances one frame.
  void Start(int32_t fixedFps);
  int32_t Read();
  // The Pause key: tells the music first (paused when the clock is running), then flips.
  void TogglePause();
  // The next Read gives `time` (fixed step: the first step at or after it); a running clock
  // goes on from there.
  void Seek(int32_t time);

  // Who hears about pausing (the music player); unset, nobody.
  void SetPauseListener(std::function<void(bool paused)> listener) { pauseListener_ = std::move(listener); }

  bool paused = false;
  // Real time: the last value read (frozen while paused). Fixed step: reads so far.
  int32_t elapsed = 0;
  int32_t fixedFps = 0;

 private:
  int32_t CounterMs() const;
  std::function<void(bool)> pauseListener_;
};

// The process-wide demo clock.
DemoClock& TheDemoClock();
