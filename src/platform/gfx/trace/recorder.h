#pragma once
// The trace recorder: a Direct3D object whose device stands in front of the real one and
// writes every call the program makes, with its result, into a trace file
// (trace_format.h), then passes it on. Resources, shaders and state blocks go through it
// unchanged; only multisampling is switched off, as traces never hold it.
#include <cstdint>
#include <string>

#include "platform/gfx/device.h"

namespace gfx::trace {

struct RecordOptions {
  // Read-only locks of A8R8G8B8 and X8R8G8B8 render targets are recorded as Readback
  // records: the trace of a drawing test is then pictured by what the test read back.
  bool readbacks = false;
};

// A Direct3D object that records its first device into the file at `path`. Takes over the
// reference to `inner`. Null, with `error` set, when the file cannot be written (`inner`
// is then left to the caller). `info` goes into the trace's Info record.
Direct3D* RecordingDirect3D(Direct3D* inner, const std::string& path, const std::string& info, std::string& error,
                            const RecordOptions& options = {});

// Marks the picture the frame dump takes as number `frame` (the last presented image),
// when `device` records; does nothing for any other device.
void MarkFrame(Device* device, uint32_t frame);

// Whether `device` is a recording device.
bool IsRecording(Device* device);

// The device a recording device stands in front of; `device` itself otherwise.
Device* InnerDevice(Device* device);

}  // namespace gfx::trace
