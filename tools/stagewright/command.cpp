/*
 * Holds the table of subcommands that static registrations fill, and turns mistakes and caught
 * exceptions into text for stderr. Fail and Usage hand back the exit code, so a command can end by
 * returning the call.
 */
#include "command.h"

#include <cstdio>
#include <exception>

#include "datastore/errors.h"

namespace stagewright {
namespace {

// The vector is a local static, built on first use, so a registration in another source file finds
// it ready whatever order the static objects are initialised in.
std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

}  // namespace

const std::vector<Command>& Commands() { return Table(); }

CommandRegistration::CommandRegistration(const Command& command) { Table().push_back(command); }

int Fail(const std::string& text) {
  std::fprintf(stderr, "stagewright: %s\n", text.c_str());
  return 1;
}

int Usage(const Command& command) {
  std::fprintf(stderr, "usage: stagewright %s %s\n", command.name, command.usage);
  return 2;
}

std::optional<std::string> DemoArgument(const std::string& arg, std::string& demo, const std::string& usage) {
  if (!arg.empty() && arg[0] == '-') return "unknown option " + arg + usage;
  if (!demo.empty()) return "one demo at a time: " + arg + usage;
  demo = arg;
  return std::nullopt;
}

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (const datastore::CorruptWithCause& e) {
    return std::string(e.what()) + " (" + e.cause() + ")";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace stagewright
