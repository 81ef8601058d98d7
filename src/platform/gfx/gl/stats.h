#pragma once
// Counters of the OpenGL back end, for tests and benchmarks.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/device.h"

namespace gfx::gl {

// Fixed-function programs generated so far by the device (0 for a device of another back end).
size_t GeneratedProgramCount(Device* device);

// Calls made on the device since it was made (zeros for a device of another back end).
// fragments counts only while CountFragments is on; reading it then waits for the drawing
// issued so far, so a profile that reads it around a piece of drawing also times that drawing.
struct DeviceCounts {
  size_t draws = 0;
  size_t stateBlockApplications = 0;
  size_t programSwitches = 0;  // draws that put a different program in use than the draw before
  uint64_t fragments = 0;      // fragment-shader invocations (or samples passed) while counted
};
DeviceCounts Counts(Device* device);

// Starts or stops counting fragments; false when the device cannot count them.
bool CountFragments(Device* device, bool on);

// With CORVALITH_GL_DEBUG=1 devices get a debug context (KHR_debug) whose messages go to
// stderr; these count them since the program started. Both stay 0 otherwise.
struct DebugCounts {
  uint64_t messages = 0;  // of every severity but notifications
  uint64_t errors = 0;    // of type GL_DEBUG_TYPE_ERROR
};
bool GlDebugEnabled();
DebugCounts GlDebugCounts();

}  // namespace gfx::gl
