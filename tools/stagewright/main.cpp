// stagewright: packs, lists and checks demos for the Corvalith player.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command.h"

namespace {

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: stagewright COMMAND [ARGS]\n\ncommands:\n");
  // Held by value, so sorting for display leaves the registered list in its own order.
  auto commands = stagewright::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& command : commands) {
    std::fprintf(out, "  %s %s\n      %s\n", command.name, command.usage, command.summary);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  // Help that was asked for goes to stdout with status 0; a missing or unknown command prints the
  // same text to stderr with status 2.
  if (name == "help" || name == "--help" || name == "-h") {
    PrintHelp(stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("stagewright %s\n", CORVALITH_VERSION);
    return 0;
  }
  for (const auto& command : stagewright::Commands()) {
    if (name != command.name) continue;
    // Every command answers --help and --version alike, whatever else its arguments hold.
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Scanned before the command runs, so "extract a -o --help" prints help instead of taking
    // "--help" as the folder. When both options are given, the one that comes first wins.
    for (const std::string& arg : args) {
      if (arg == "--help" || arg == "-h") {
        std::printf("usage: stagewright %s %s\n  %s\n", command.name, command.usage, command.summary);
        return 0;
      }
      if (arg == "--version") {
        std::printf("stagewright %s\n", CORVALITH_VERSION);
        return 0;
      }
    }
    return command.run(args);
  }
  // Reached when no registered name matched, since a match returns from inside the loop.
  std::fprintf(stderr, "stagewright: unknown command \"%s\"\n\n", name.c_str());
  PrintHelp(stderr);
  return 2;
}
