#pragma once
// Counters of the OpenGL back end, for tests and benchmarks.
#include <cstddef>

#include "platform/gfx/device.h"

namespace gfx::gl {

// Fixed-function programs generated so far by the device (0 for a device of another back end).
size_t GeneratedProgramCount(Device* device);

// Calls made on the device since it was made (zeros for a device of another back end).
struct DeviceCounts {
  size_t draws = 0;
  size_t stateBlockApplications = 0;
};
DeviceCounts Counts(Device* device);

}  // namespace gfx::gl
