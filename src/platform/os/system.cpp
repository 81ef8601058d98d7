/*
 * Keeps the process arguments in one function-local list and builds log text from them, from the
 * kernel's link to the running executable and from uname. GetCommandLine reads what
 * InitCommandLine stored last, so before that call it yields the executable path alone.
 */
#include "platform/os/system.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace os {
namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

void AppendWord(std::string& line, const std::string& word) {
  if (!line.empty()) line += ' ';
  // An empty word is quoted as well, so it shows as a pair of quotes instead of vanishing between
  // two spaces.
  bool quote = word.empty() || word.find_first_of(" \t") != std::string::npos;
  if (quote) line += '"';
  line += word;
  if (quote) line += '"';
}

}  // namespace

void InitCommandLine(int argc, char** argv) {
  Arguments().clear();
  for (int i = 1; i < argc; ++i) Arguments().emplace_back(argv[i] ? argv[i] : "");
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string below is bounded by n.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string GetCommandLine() {
  std::string line;
  AppendWord(line, ExecutablePath());
  for (const std::string& word : Arguments()) AppendWord(line, word);
  return line;
}

std::string OperatingSystemLine() {
  utsname name{};
  if (uname(&name) != 0) return "Operating System: unknown";
  return std::string("Operating System: ") + name.sysname + " " + name.release + " " + name.version;
}

}  // namespace os
