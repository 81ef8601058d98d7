#pragma once
// The table of stagewright's subcommands. Each lives in its own source file and adds
// itself with a static CommandRegistration.
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace stagewright {

struct Command {
  const char* name;
  const char* usage;    // arguments after the name
  const char* summary;  // one line for the help text
  // Returns the exit code: 0 success, 1 failure, 2 wrong usage.
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};

// Prints "stagewright: " + text to stderr; returns 1 for use as an exit code.
int Fail(const std::string& text);
// Prints the usage of one command to stderr; returns 2.
int Usage(const Command& command);

// An argument that is neither a known option nor its value, for commands that take one
// demo: the demo when none was given yet, else the mistake (usage appended).
std::optional<std::string> DemoArgument(const std::string& arg, std::string& demo, const std::string& usage);

// Text of whatever a data-store call threw.
std::string ErrorText(std::exception_ptr error);

}  // namespace stagewright
