/*
 * Turns raw counter readings into one text line per drawn frame; a null file_ switches the logging
 * off.
 */
#include "shell/frame_time_log.h"

#include <cstdlib>

FrameTimeLog::FrameTimeLog(const std::string& path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "w");
  if (file_) std::fputs("# frame show_ms wall_ms frame_ms\n", file_);
}

std::unique_ptr<FrameTimeLog> FrameTimeLog::FromEnvironment() {
  const char* path = std::getenv("CORVALITH_FRAME_LOG");
  if (!path || !*path) return nullptr;
  auto log = std::make_unique<FrameTimeLog>(path);
  if (!log->Active()) std::fprintf(stderr, "Corvalith: cannot write the frame log %s\n", path);
  // A log that could not be opened becomes a null pointer, so the caller needs to test only that.
  return log->Active() ? std::move(log) : nullptr;
}

void FrameTimeLog::Frame(int32_t showTime, uint64_t now, uint64_t frequency) {
  if (!file_ || frequency == 0) return;
  // The first frame is its own reference, so its line shows 0.00 for both wall_ms and frame_ms.
  if (frames_ == 0) first_ = last_ = now;
  auto ms = [&](uint64_t ticks) { return double(ticks) * 1000.0 / double(frequency); };
  std::fprintf(file_, "%llu %d %.2f %.2f\n", (unsigned long long)++frames_, showTime, ms(now - first_),
               ms(now - last_));
  last_ = now;
}

FrameTimeLog::~FrameTimeLog() {
  if (file_) std::fclose(file_);
}
