#pragma once
// The fixed steps of a frame-dump run (render, trace): step k shows the show's time
// k * 1000 / fps ms, rounded down, and the frame dump names it picture k + 1.
#include <cstdint>

namespace stagewright {

// The first step at or after `time`.
int64_t FirstStepAt(int32_t time, int fps);
int32_t StepTime(int64_t step, int fps);
// When the loaded show ends: its last command and the end of its last effect.
int32_t ShowEnd();

}  // namespace stagewright
