#include "datastore/data_files.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "datastore/archive_walk.h"
#include "datastore/decompressor.h"
#include "datastore/errors.h"
#include "datastore/file_source.h"

void DataFiles::ReadArchive(const std::string& archiveName, const std::filesystem::path& file,
                            ProgressSink* progress) {
  Clear();
  archiveName_ = archiveName;
  FileSource source(file, progress);
  ReadFrom(source);
}

void DataFiles::ReadFrom(FileSource& source) {
  using namespace datastore;
  try {
    Decompressor decompressor;
    std::vector<uint8_t> piece;  // sized when the first stored entry comes
    uint64_t total = 0;          // what the table holds, the entry being replaced included
    WalkArchive(source, source.archiveEnd(), [&](const EntryHeader& entry) {
      std::vector<uint8_t>& bytes = files_[entry.name];
      total = total - bytes.size() + entry.unpSize;
      if (total > kMaxUnpackedTotal)
        throw CorruptWithCause("its files unpack to more than " + std::to_string(kMaxUnpackedTotal >> 20) +
                               " MiB in all");
      if (entry.method == kMethodStored) {
        if (entry.unpSize != entry.packSize) throw kDataFileCorrupt;
        bytes.clear();
        bytes.shrink_to_fit();
        // Fetched in cache-sized pieces and appended, so that the final vector is
        // written once and never zero-filled first.
        bytes.reserve(entry.unpSize);
        if (piece.empty()) piece.resize(256 * 1024);
        for (size_t done = 0; done < entry.unpSize; done += piece.size()) {
          const size_t n = std::min(piece.size(), entry.unpSize - done);
          source.Fetch(piece.data(), n);
          bytes.insert(bytes.end(), piece.data(), piece.data() + n);
        }
      } else if (!decompressor.Unpack(source, entry, bytes)) {
        throw kDataFileCorrupt;
      }
    });
  } catch (...) {
    // No loader may see a half-filled table.
    const std::string name = archiveName_;
    Clear();
    archiveName_ = name;
    throw;
  }
}

void DataFiles::Add(const std::string& name, std::vector<uint8_t> bytes) {
  files_[datastore::NormaliseEntryName(name)] = std::move(bytes);
}

// Folds case but not slashes, so callers pass backslashes. The key stays after a take: a second
// one returns true with no bytes.
bool DataFiles::Take(const std::string& name, std::vector<uint8_t>& bytes) {
  if (files_.empty()) return false;
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = files_.find(key);
  if (found == files_.end()) return false;
  bytes = std::move(found->second);
  found->second = {};
  return true;
}

std::map<std::string, std::vector<uint8_t>> DataFiles::Release() {
  archiveName_.clear();
  return std::exchange(files_, {});
}

void DataFiles::Clear() {
  files_.clear();
  archiveName_.clear();
}
