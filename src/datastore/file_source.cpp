#include "datastore/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "datastore/archive_constants.h"
#include "datastore/errors.h"
#include "datastore/progress.h"

namespace datastore {

std::string FirstCommandLineToken(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t p = 0;
  while (p < line.size() && blank(line[p])) ++p;
  if (p < line.size() && line[p] == '"') {
    size_t end = line.find('"', p + 1);
    if (end == std::string_view::npos) end = line.size();
    return std::string(line.substr(p + 1, end - p - 1));
  }
  size_t end = p;
  while (end < line.size() && !blank(line[end])) ++end;
  return std::string(line.substr(p, end - p));
}

void Unscramble(uint8_t* bytes, size_t n, uint32_t offset) {
  // Sixteen bytes at a time: the byte-wise loop is the stream's main cost on stored data.
  typedef uint8_t Lanes __attribute__((vector_size(16)));
  constexpr unsigned r = kScrambleRotation;
  Lanes c = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  c += static_cast<uint8_t>(offset);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Lanes x;
    std::memcpy(&x, bytes + i, 16);
    x ^= c;
    x = static_cast<Lanes>((x << r) | (x >> (8 - r)));
    x -= c;
    std::memcpy(bytes + i, &x, 16);
    c += 16;
  }
  uint8_t tail = static_cast<uint8_t>(offset + i);
  for (; i < n; ++i, ++tail) bytes[i] = UnscrambleByte(bytes[i], tail);
}

void Scramble(uint8_t* bytes, size_t n, uint32_t offset) {
  uint8_t c = static_cast<uint8_t>(offset);
  for (size_t i = 0; i < n; ++i, ++c) bytes[i] = ScrambleByte(bytes[i], c);
}

}  // namespace datastore

namespace {

// Reads exactly n bytes at offset; false on error or end of file.
bool ReadAt(int fd, void* buffer, size_t n, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    ssize_t got = pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

FileSource::FileSource(const std::filesystem::path& path, ProgressSink* progress)
    : progress_(progress) {
  Open(path.string());
}

FileSource::~FileSource() { Close(); }

void FileSource::Close() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

void FileSource::Open(const std::string& path) {
  using datastore::kDataFileCorrupt;
  file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file_ < 0) throw kDataFileCorrupt;
  struct stat info {};
  // Offsets are 32-bit: a larger file cannot carry a valid archive.
  if (fstat(file_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 4 ||
      static_cast<uint64_t>(info.st_size) > 0xFFFFFFFFull) {
    Close();
    throw kDataFileCorrupt;
  }
  posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
  const uint32_t size = static_cast<uint32_t>(info.st_size);
  archiveEnd_ = size - datastore::kTrailerSize;
  uint8_t word[4];
  if (!ReadAt(file_, word, 4, archiveEnd_)) {
    Close();
    throw kDataFileCorrupt;
  }
  const uint32_t w = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
                     uint32_t(word[3]) << 24;
  const uint32_t length = datastore::DecodeTrailer(w);
  // A length beyond the file cannot be located; refuse it here rather than seek
  // before the start of the file.
  if (length > archiveEnd_) {
    Close();
    throw kDataFileCorrupt;
  }
  archiveStart_ = position_ = archiveEnd_ - length;
  lastPercent_ = 0;
}

uint32_t FileSource::Tell() { return position_; }

void FileSource::Seek(uint32_t offset) { position_ = offset; }

void FileSource::Fetch(void* buffer, size_t n) {
  if (n == 0) return;
  // Only the archive is read: not the program before it, not the trailer after it.
  if (file_ < 0 || position_ < archiveStart_ || position_ > archiveEnd_ ||
      n > archiveEnd_ - position_ || !ReadAt(file_, buffer, n, position_)) {
    throw datastore::kDataFileCorrupt;
  }
  datastore::Unscramble(static_cast<uint8_t*>(buffer), n, position_ - archiveStart_);
  position_ += static_cast<uint32_t>(n);
  if (progress_) {
    // 64-bit, so archives above 42 MB do not overflow the percentage.
    const uint64_t done = position_ - archiveStart_;
    const uint64_t total = archiveEnd_ - archiveStart_;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent >= lastPercent_ + 9) {
      lastPercent_ = percent;
      progress_->Draw(percent);
    }
  }
}
