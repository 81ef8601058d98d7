#pragma once
// For code that draws with OpenGL itself on a device's context (an overlay, a benchmark's
// yardstick). The device keeps track of the GL state it has set and sends only changes, so
// after such drawing it must be told that its context may hold anything.
#include "platform/gfx/device.h"

namespace gfx::gl {

// The device sets its whole GL state again before its next draw, clear or copy. No effect on
// a device of another back end.
void ForgetGlState(Device* device);

}  // namespace gfx::gl
