/*
 * Converts between show times in milliseconds and step numbers at a fixed rate, and finds when the
 * loaded show ends.
 */
#include "fixed_steps.h"

#include <algorithm>

#include "timeline/commands.h"
#include "timeline/timeline.h"

namespace stagewright {

int64_t FirstStepAt(int32_t time, int fps) {
  // Rounds up: 50 ms at 30 fps gives (1500 + 999) / 1000 = 2.
  return (int64_t(time) * fps + 999) / 1000;
}

int32_t StepTime(int64_t step, int fps) {
  return int32_t(step * 1000 / fps);
}

int32_t ShowEnd() {
  int32_t end = 0;
  for (const auto& command : TheTimeline().Commands()) {
    end = std::max(end, command->time);
    if (const auto* animate = dynamic_cast<const Animate*>(command.get()); animate && animate->effect)
      end = std::max(end, animate->effect->endTime);
  }
  return end;
}

}  // namespace stagewright
