#pragma once
// A log of how long each drawn frame took, for checking that a show plays smoothly: one line
// per frame with its number, its time in the show, the moment it was finished (ms since the
// first frame) and the time since the frame before, all in milliseconds. Written to the file
// the environment variable CORVALITH_FRAME_LOG names; nothing without it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class FrameTimeLog {
 public:
  // Opens path for writing; an empty path or one that cannot be written logs nothing.
  explicit FrameTimeLog(const std::string& path);
  // The log CORVALITH_FRAME_LOG asks for.
  static std::unique_ptr<FrameTimeLog> FromEnvironment();

  bool Active() const { return file_ != nullptr; }
  // A frame of show time showTime, finished at counter reading `now` (ticks per second: frequency).
  void Frame(int32_t showTime, uint64_t now, uint64_t frequency);

  ~FrameTimeLog();
  FrameTimeLog(const FrameTimeLog&) = delete;
  FrameTimeLog& operator=(const FrameTimeLog&) = delete;

 private:
  std::FILE* file_ = nullptr;
  uint64_t frames_ = 0, first_ = 0, last_ = 0;
};
