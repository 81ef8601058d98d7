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

// ASCII lower case: data-file names are matched the way the player's table stores them.
std::string Lower(std::string text);

// For the commands that unpack a packed player into a new folder: reads the player's data
// files into data and checks that dir is new or an empty folder. Returns 0, or the exit code
// to end with after printing the message.
int ReadPlayerForNewFolder(const std::string& player, const std::filesystem::path& dir, DataFiles& data);

}  // namespace stagewright
