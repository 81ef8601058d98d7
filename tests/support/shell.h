#pragma once
// Runs a shell command as the tests run the project's scripts and tools: its standard output
// and error together, and how it ended.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testsupport {

struct ShellOutput {
  int exit = -1;     // exit status, or 128 + the signal that ended it
  std::string text;  // standard output and standard error, interleaved
};

inline ShellOutput Shell(const std::string& command) {
  ShellOutput out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  const int status = pclose(pipe);
  out.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

}  // namespace testsupport
