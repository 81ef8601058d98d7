#pragma once
// CORVALITH_TEST_TRACE=DIR: the drawing tests' shared devices record each test's device calls,
// and every render target the test reads back, into DIR/<Suite>.<Test>.trace, so that the
// pictures the test looked at can be drawn again through another Direct3D 8 and compared
// (scripts/d3d8-tests.sh). Each test then gets a device made for it alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gfx/trace/recorder.h"

namespace testsupport {

inline bool TestTracesOn() {
  const char* dir = std::getenv("CORVALITH_TEST_TRACE");
  return dir && *dir;
}

// The trace the running test records into; empty when tracing is off or no test runs.
inline std::string TestTracePath() {
  const char* dir = std::getenv("CORVALITH_TEST_TRACE");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!TestTracesOn() || !test) return {};
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return std::string(dir) + "/" + name + ".trace";
}

// Whether the shared device belongs to an earlier test's trace: `tracedFor` holds the trace
// the device was made for and becomes the running test's.
inline bool TestTraceChanged(std::string& tracedFor) {
  std::string now = TestTracePath();
  if (now == tracedFor) return false;
  tracedFor = std::move(now);
  return true;
}

// `d3d` behind the recorder, with readbacks, when `path` names a trace; `d3d` otherwise.
inline gfx::Direct3D* RecordingForTest(gfx::Direct3D* d3d, const std::string& path) {
  if (path.empty() || !d3d) return d3d;
  std::string error;
  gfx::Direct3D* recording = gfx::trace::RecordingDirect3D(d3d, path, "test " + path, error, {.readbacks = true});
  if (recording) return recording;
  std::fprintf(stderr, "test trace: %s\n", error.c_str());
  return d3d;
}

}  // namespace testsupport
