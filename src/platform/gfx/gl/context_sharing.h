#pragma once
// For code that draws with OpenGL itself on a device's context (an overlay, a benchmark's
// yardstick). The device keeps track of the GL state it has set and sends only changes, so
// after such drawing it must be told that its context may hold anything.
#include <SDL2/SDL_video.h>

#include "platform/gfx/device.h"

namespace gfx::gl {

// The device sets its whole GL state again before its next draw, clear or copy. No effect on
// a device of another back end.
void ForgetGlState(Device* device);

// The context the adapter probe made and keeps for the first device, lent to a window that
// draws with GL itself before any device exists (the settings dialog), so that no second
// context is made for it: made current on the window, or null when there is none or the
// window's pixel format does not take it. The borrower leaves the GL state as GL's defaults
// were where the device relies on them (everything the device does not set itself) and gives
// the context back before the window goes; the first device then takes it as before.
SDL_GLContext LendProbeContext(SDL_Window* window);
void ReturnProbeContext();

}  // namespace gfx::gl
