#pragma once
// One pass of the main loop: messages, the end test, the clock, due commands, device
// loss, and at most one drawn frame.
#include <cstdint>
#include <functional>

// False once the quit message was seen.
bool DrawFrame();

// The loop's own state: demo time of this pass and of the last drawn frame.
struct FrameLoopState {
  int32_t now = 0;
  int32_t lastFrameTime = -1;  // -1 makes the first pass, at time 0, draw
};
FrameLoopState& TheFrameLoopState();

// Routes the timeline's EnableClear commands to the render targets' clear switches
// (indices the targets do not have change nothing).
void ConnectTargetClearSwitch();

// Jumps the show to `time` as if it had played there from its start: every render target
// clears each frame again, the timeline is rebuilt to that time (channels, effects, their
// targets), every effect then on a channel is told its local time, particle systems are
// replayed, and the clock reads `time` next. The next DrawFrame draws that moment. What a
// target that is not cleared kept from earlier frames is not rebuilt.
void SeekFrameLoop(int32_t time);

// Forces a device loss after every `frames`th drawn frame, as a soak run needs (0: never,
// the default). The loss takes the next two passes (lost, then restored) without drawing.
void SetForcedDeviceLossInterval(int frames);

// Drawn over each finished frame on the back buffer just before it is presented (a tool's
// overlay); the player installs none.
void SetFrameOverlay(std::function<void()> overlay);
