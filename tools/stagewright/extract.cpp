// stagewright extract PLAYER -o DIR: the data files of a packed player exactly as the player's
// table holds them after unpacking, one file each, named as in the table.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "command.h"
#include "datastore/data_files.h"
#include "support_io.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

int RunExtract(const std::vector<std::string>& args);

const Command kExtract = {"extract", "PLAYER -o DIR",
                          "writes the data files of a packed player, unpacked but not converted, into DIR",
                          &RunExtract};
const CommandRegistration registration(kExtract);

int RunExtract(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "-o" || args[0].empty() || args[0][0] == '-') return Usage(kExtract);
  const std::string& player = args[0];
  const fs::path dir = args[2];
  try {
    DataFiles data;
    if (const int failed = ReadPlayerForNewFolder(player, dir, data)) return failed;
    fs::create_directories(dir);
    size_t written = 0;
    for (const auto& [name, bytes] : data.files()) {
      if (!HoldableName(name)) {
        std::fprintf(stderr, "stagewright: \"%s\": left out (not a file name this system can hold)\n",
                     Printable(name).c_str());
        continue;
      }
      WriteFile(dir / name, bytes);
      ++written;
    }
    std::printf("extracted %zu data file%s into %s\n", written, written == 1 ? "" : "s", dir.c_str());
  } catch (...) {
    return Fail(ErrorText(std::current_exception()));
  }
  return 0;
}

}  // namespace
}  // namespace stagewright
