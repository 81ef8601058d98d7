#pragma once
// Replays a device trace onto a Direct3D object of ours: the device is made on a hidden
// window of the recorded back-buffer size, every recorded call is made again with the
// handles mapped, and each frame the trace marks is handed to the caller.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace gfx::trace {

struct ReplayReport {
  std::string info;          // the trace's Info text
  uint64_t calls = 0;        // records replayed
  uint64_t frames = 0;       // frames handed to the caller
  uint64_t skipped = 0;      // drawing calls that had failed when recorded, not made again
  uint64_t differing = 0;    // calls whose result differs from the recorded one
  std::vector<std::string> differences;  // the first few of them, described
  std::string cutOff;        // why the trace ended early, when it did
};

// Called at every frame mark (every Present when the trace has no marks) with the frame's
// number and the device, whose last presented image is that frame.
using FrameCallback = std::function<void(uint32_t frame, Device* device)>;

// Called after every draw that was replayed, with the device, to look at each draw's result.
using DrawCallback = std::function<void(Device* device)>;

// Called at every Readback record with the picture's number (1, 2, ...) and the surface the
// program read back there. A trace with readbacks calls no FrameCallback at its Presents.
using ReadbackCallback = std::function<void(uint32_t picture, Surface* surface)>;

// Replays `bytes` (a whole trace) onto `d3d` (not taken over). Throws std::runtime_error
// naming the record when the trace is damaged or the device cannot do what it asks.
ReplayReport Replay(const std::vector<uint8_t>& bytes, Direct3D* d3d, const FrameCallback& onFrame,
                    const DrawCallback& onDraw = {}, const ReadbackCallback& onReadback = {});

}  // namespace gfx::trace
