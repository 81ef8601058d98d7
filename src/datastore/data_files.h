#pragma once
// The table of data files unpacked from the archive, keyed by lower-case name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class FileSource;
class ProgressSink;

class DataFiles {
 public:
  // An empty table.
  DataFiles() = default;
  // Reads the archive appended to the running executable.
  explicit DataFiles(ProgressSink* progress);

  // Empties the table, then unpacks every file of the archive appended to the running
  // executable (or to the given file). On any error the table is left empty.
  void ReadArchive(const std::string& archiveName, ProgressSink* progress = nullptr);
  void ReadArchive(const std::string& archiveName, const std::filesystem::path& file,
                   ProgressSink* progress = nullptr);

  // Enters a file under the name the archive walk would give it (lower case, "\\"
  // separators), replacing one of that name: tools that hold the files in memory.
  void Add(const std::string& name, std::vector<uint8_t> bytes);
  // Moves the bytes of the named file into bytes; false when it is not in the table.
  bool Take(const std::string& name, std::vector<uint8_t>& bytes);
  void Clear();
  // Moves every file out, leaving the table empty: tools that go on with the files alone.
  std::map<std::string, std::vector<uint8_t>> Release();

  const std::string& archiveName() const { return archiveName_; }
  const std::map<std::string, std::vector<uint8_t>>& files() const { return files_; }

 private:
  void ReadFrom(FileSource& source);

  std::map<std::string, std::vector<uint8_t>> files_;
  std::string archiveName_;
};
