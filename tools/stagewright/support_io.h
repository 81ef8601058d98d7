#pragma once
// Whole-file reading and writing for stagewright's commands.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class DataFiles;

namespace stagewright {

// Both throw std::runtime_error naming the file on failure.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// An output written whole before it takes the place of what was there. The bytes go to a
// fresh hidden file beside the destination, which Commit renames over it: a failure leaves
// an earlier file as it was and nothing half-written. A symbolic link is followed, so the
// file it names is replaced and the link stays. A destination that is not a regular file
// (a device, a FIFO) is never replaced: the hidden file is made in the temporary folder and
// Commit copies the finished bytes into the destination. A folder is refused.
class OutputFile {
 public:
  // Throws std::runtime_error "cannot write DESTINATION: why".
  explicit OutputFile(const std::filesystem::path& destination);
  ~OutputFile();  // removes the hidden file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temporary() const { return temporary_; }
  // The file written in the end, after following symbolic links.
  const std::filesystem::path& destination() const { return destination_; }
  // Throws std::runtime_error "cannot write DESTINATION: why"; the hidden file is gone either way.
  void Commit();

 private:
  std::string shown_;  // the destination as the user named it, for messages
  std::filesystem::path destination_;
  std::string temporary_;
  bool special_ = false;
  bool committed_ = false;
};

// The same file (after links) as another path: an output must never be one of the inputs.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A table name that is one plain file name on this system (the table's "\\" is no folder
// separator here, so it stays part of the name): not empty, "." or "..", no "/", at most
// 255 bytes.
bool HoldableName(const std::string& name);

// A name from a file as it can be shown on a terminal: control characters (C0, DEL and the
// C1 range written in UTF-8) and bytes that are not UTF-8 become \xNN, so no escape
// sequence reaches the terminal and no line break forges a line.
std::string Printable(const std::string& name);

// The message for a file found in dir that is a symbolic link to a file outside dir (pack
// and build would carry that file's bytes away), or "" for any other file.
std::string LinkOutOfFolder(const std::filesystem::path& dir, const std::filesystem::path& file);

// ASCII lower case: data-file names are matched the way the player's table stores them.
std::string Lower(std::string text);

// For the commands that unpack a packed player into a new folder: reads the player's data
// files into data and checks that dir is new or an empty folder. Returns 0, or the exit code
// to end with after printing the message.
int ReadPlayerForNewFolder(const std::string& player, const std::filesystem::path& dir, DataFiles& data);

}  // namespace stagewright
