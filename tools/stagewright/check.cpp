// stagewright check FILE|DIR: loads every data file of a packed player (or of a folder of
// data files, or of a demo source folder built in memory) as the player would, and reports
// the first fault or what was found.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>

#include "command.h"
#include "datastore/archive_walk.h"
#include "datastore/data_files.h"
#include "demo_check.h"
#include "source_folder.h"
#include "support_io.h"

namespace fs = std::filesystem;

namespace stagewright {
namespace {

int RunCheck(const std::vector<std::string>& args);

const Command kCheck = {"check", "FILE|DIR [--size WxH]",
                        "loads a packed player's data files (or a folder of them, or a demo source folder) as "
                        "the player would and "
                        "prints the first error, or what the demo holds",
                        &RunCheck};
const CommandRegistration registration(kCheck);

// A folder holding any source that `stagewright build` turns into a data file is a demo
// source folder, not a folder of data files.
bool IsSourceFolder(const fs::path& dir) {
  for (const auto& item : fs::directory_iterator(dir))
    if (item.is_regular_file() && DataNameOfSource(item.path().filename().string())) return true;
  return false;
}

// Every regular file under dir by the name `pack` gives it.
DataFileSet FolderFiles(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    if (const std::string outside = LinkOutOfFolder(dir, item.path()); !outside.empty())
      throw std::runtime_error(outside);
    paths.push_back(item.path());
  }
  std::sort(paths.begin(), paths.end());
  DataFileSet files;
  for (const auto& path : paths) {
    std::string name = path.lexically_relative(dir).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    files[name] = ReadFile(path);
  }
  return files;
}

// The player looks names up in lower case: of two names that differ only in case it
// would see one file.
void RefuseCaseTwins(const DataFileSet& files) {
  std::map<std::string, std::string> folded;  // table name -> name
  for (const auto& [name, bytes] : files)
    if (auto [at, added] = folded.emplace(datastore::NormaliseEntryName(name), name); !added)
      throw std::runtime_error("names differ only in case: " + at->second + " and " + name +
                               " (the player sees one file)");
}

// Prints each line of messages as one error; 1, or 0 when there are none.
int FailLines(const std::string& messages) {
  if (messages.empty()) return 0;
  size_t start = 0;
  while (start <= messages.size()) {
    const size_t end = std::min(messages.find('\n', start), messages.size());
    Fail(messages.substr(start, end - start));
    start = end + 1;
  }
  return 1;
}

}  // namespace

std::string ReadDemoInputMessages(const std::string& input, DataFileSet& files, ScriptOrigin* origin) {
  if (origin) *origin = {};
  try {
    if (fs::is_directory(input)) {
      // A source folder is built in memory first, exactly as `build` would pack it.
      files = IsSourceFolder(input) ? BuildSources(input, origin) : FolderFiles(input);
      RefuseCaseTwins(files);
    } else if (fs::is_regular_file(input)) {
      DataFiles table;
      table.ReadArchive("", fs::path(input));
      files = table.Release();
    } else {
      return "no such file or folder: " + input;
    }
  } catch (const SourceError& error) {
    std::string text;
    for (const std::string& message : error.messages()) text += (text.empty() ? "" : "\n") + message;
    return text;
  } catch (...) {
    return input + ": " + ErrorText(std::current_exception());
  }
  return {};
}

int ReadDemoInput(const std::string& input, DataFileSet& files, ScriptOrigin* origin) {
  return FailLines(ReadDemoInputMessages(input, files, origin));
}

std::optional<long long> WholeNumber(const std::string& text, long long low, long long high) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const long long value = std::stoll(text);
  if (value < low || value > high) return std::nullopt;
  return value;
}

bool ParseSize(const std::string& text, CheckOptions& options) {
  unsigned w = 0, h = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &rest) != 2) return false;
  if (w < 16 || h < 16 || w > 4096 || h > 4096) return false;
  options.width = w;
  options.height = h;
  return true;
}

namespace {

int RunCheck(const std::vector<std::string>& args) {
  std::string input;
  CheckOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size" && i + 1 < args.size()) {
      if (!ParseSize(args[++i], options)) {
        Fail("--size wants WIDTHxHEIGHT, each 16 to 4096: " + args[i]);
        return Usage(kCheck);
      }
    } else if (input.empty() && !args[i].empty() && args[i][0] != '-') {
      input = args[i];
    } else {
      return Usage(kCheck);
    }
  }
  if (input.empty()) return Usage(kCheck);

  DataFileSet files;
  ScriptOrigin origin;
  if (const int failed = ReadDemoInput(input, files, &origin)) return failed;
  options.script = &origin;

  const CheckReport report = CheckDemo(std::move(files), options);
  if (!report.ok) {
    std::fflush(stdout);
    for (const std::string& error : report.errors) Fail(error);
    return 1;
  }
  std::fputs(report.summary.c_str(), stdout);
  for (const std::string& warning : report.warnings) std::printf("warning: %s\n", warning.c_str());
  std::printf("ok\n");
  return 0;
}

}  // namespace
}  // namespace stagewright
