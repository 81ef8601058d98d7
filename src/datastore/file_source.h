#pragma once
// The archive appended to the player's executable, read as a seekable stream whose
// bytes come back unscrambled.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class ProgressSink;

namespace UnRAR {

// The byte stream the archive reader consumes. Offsets are absolute file offsets.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint32_t Tell() = 0;
  virtual void Seek(uint32_t offset) = 0;
  // Reads exactly n bytes at the current position or throws.
  virtual void Fetch(void* buffer, size_t n) = 0;
};

}  // namespace UnRAR

class FileSource : public UnRAR::Source {
 public:
  // Opens the running program's executable: the first token of the command line.
  explicit FileSource(ProgressSink* progress = nullptr);
  // Opens the given file (stagewright, tests).
  explicit FileSource(const std::filesystem::path& path, ProgressSink* progress = nullptr);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint32_t Tell() override;
  void Seek(uint32_t offset) override;
  void Fetch(void* buffer, size_t n) override;

  uint32_t archiveStart() const { return archiveStart_; }
  uint32_t archiveEnd() const { return archiveEnd_; }

 private:
  void Open(const std::string& path);
  void Close();

  int file_ = -1;
  uint32_t archiveStart_ = 0;
  uint32_t archiveEnd_ = 0;
  uint32_t position_ = 0;
  int lastPercent_ = 0;
  ProgressSink* progress_ = nullptr;
};

namespace datastore {

// The executable's path from a command line: the first token after leading blanks,
// either up to the next blank or, when it starts with a double quote, up to the next one.
std::string FirstCommandLineToken(std::string_view commandLine);

// Unscrambles bytes in place; offset is the archive offset of the first byte.
void Unscramble(uint8_t* bytes, size_t n, uint32_t offset);
// Scrambles bytes in place, the inverse of Unscramble.
void Scramble(uint8_t* bytes, size_t n, uint32_t offset);

}  // namespace datastore
