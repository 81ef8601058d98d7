// stagewright list FILE: the entries of the archive appended to a packed player.
#include <cstdio>
#include <exception>

#include "command.h"
#include "datastore/archive_walk.h"
#include "datastore/file_source.h"
#include "support_io.h"

namespace stagewright {
namespace {

// Method bytes 0x30 to 0x35 index the names, so 0x33 gives "normal"; other values are shown in
// hex, such as "0x7F", which fits the buffer with its closing zero.
std::string MethodName(uint8_t method) {
  static const char* const kNames[] = {"stored", "fastest", "fast", "normal", "good", "best"};
  if (method >= 0x30 && method <= 0x35) return kNames[method - 0x30];
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", method);
  return text;
}

int RunList(const std::vector<std::string>& args);

const Command kList = {"list", "FILE",
                       "shows name, packed and unpacked size and method of each entry of a packed player",
                       &RunList};
const CommandRegistration registration(kList);

int RunList(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage(kList);
  try {
    FileSource source(args[0]);
    std::printf("%12s %12s  %-8s %s\n", "Packed", "Unpacked", "Method", "Name");
    // Rows are printed as the walk reaches each entry, so an archive that fails partway still
    // lists the entries before the fault.
    datastore::WalkArchive(source, source.archiveEnd(), [](const datastore::EntryHeader& entry) {
      std::printf("%12u %12u  %-8s %s\n", entry.packSize, entry.unpSize,
                  MethodName(entry.method).c_str(), Printable(entry.name).c_str());
    });
  } catch (...) {
    // Flushed first so that the rows already printed come out ahead of the error when both streams
    // go to one place.
    std::fflush(stdout);
    return Fail(args[0] + ": " + ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace
}  // namespace stagewright
