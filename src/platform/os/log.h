#pragma once
// Debug log: the one sink every "Corvalith: ..." line goes to.
// By default stderr; the file named by CORVALITH_LOG when that is set; tests capture it.
#include <string>
#include <string_view>

namespace os {

// Writes the text as it stands (no line ending is added).
void OutputDebugStringA(const char* text);
void OutputDebugString(std::string_view text);

// While alive, every log line goes into this object instead of the sink.
// Captures nest: the innermost one receives the text.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  void Clear();

 private:
  friend void OutputDebugString(std::string_view);
  std::string text_;
  LogCapture* previous_;
};

}  // namespace os
