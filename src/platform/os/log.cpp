#include "platform/os/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace os {
namespace {

// The music library's callback thread may log while the main thread does.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

LogCapture* g_capture = nullptr;

// stderr, or the file named by CORVALITH_LOG (opened once, replaced at each run).
FILE* Sink() {
  static FILE* sink = [] {
    const char* path = std::getenv("CORVALITH_LOG");
    if (path && *path) {
      if (FILE* f = std::fopen(path, "wb")) return f;
    }
    return stderr;
  }();
  return sink;
}

}  // namespace

void OutputDebugString(std::string_view text) {
  std::lock_guard lock(LogMutex());
  if (g_capture) {
    g_capture->text_.append(text);
    return;
  }
  FILE* sink = Sink();
  std::fwrite(text.data(), 1, text.size(), sink);
  std::fflush(sink);
}

void OutputDebugStringA(const char* text) {
  if (text) OutputDebugString(std::string_view(text));
}

LogCapture::LogCapture() {
  std::lock_guard lock(LogMutex());
  previous_ = g_capture;
  g_capture = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(LogMutex());
  g_capture = previous_;
}

std::string LogCapture::Text() const {
  std::lock_guard lock(LogMutex());
  return text_;
}

void LogCapture::Clear() {
  std::lock_guard lock(LogMutex());
  text_.clear();
}

}  // namespace os
