#include "datastore/decompressor.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "datastore/file_source.h"
#include "datastore/rar_writer.h"

namespace datastore {
namespace {

constexpr size_t kChunkSize = 256 * 1024;

}  // namespace

// The synthetic archive libarchive reads: prefix (marker, main header, entry header),
// then the packed bytes from the source, then an end block.
struct Decompressor::Stream {
  UnRAR::Source* source = nullptr;
  std::vector<uint8_t>* buffer = nullptr;
  std::vector<uint8_t> prefix;
  std::vector<uint8_t> suffix = EndBlock();
  uint32_t dataOffset = 0;
  uint32_t packSize = 0;
  uint64_t position = 0;  // within the synthetic archive
  std::exception_ptr error;

  uint64_t DataStart() const { return prefix.size(); }
  uint64_t DataEnd() const { return prefix.size() + uint64_t(packSize); }
  uint64_t Size() const { return DataEnd() + suffix.size(); }

  // Produces the next piece; libarchive keeps it until the next call.
  la_ssize_t Read(const void** out) {
    try {
      if (position < DataStart()) {
        *out = prefix.data() + position;
        const auto n = DataStart() - position;
        position += n;
        return static_cast<la_ssize_t>(n);
      }
      if (position < DataEnd()) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(kChunkSize, DataEnd() - position));
        source->Seek(static_cast<uint32_t>(dataOffset + (position - DataStart())));
        source->Fetch(buffer->data(), n);
        *out = buffer->data();
        position += n;
        return static_cast<la_ssize_t>(n);
      }
      if (position < Size()) {
        const uint64_t at = position - DataEnd();
        *out = suffix.data() + at;
        position = Size();
        return static_cast<la_ssize_t>(suffix.size() - at);
      }
      return 0;
    } catch (...) {
      error = std::current_exception();
      return -1;
    }
  }

  int64_t SeekTo(int64_t offset, int whence) {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(position) : int64_t(Size());
    const int64_t target = base + offset;
    if (target < 0 || target > int64_t(Size())) return ARCHIVE_FATAL;
    position = static_cast<uint64_t>(target);
    return target;
  }

  int64_t Skip(int64_t request) {
    const auto n = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(request, 0)),
                                      Size() - position);
    position += n;
    return static_cast<int64_t>(n);
  }
};

Decompressor::Decompressor() : buffer_(kChunkSize) {}
Decompressor::~Decompressor() = default;

bool Decompressor::Unpack(UnRAR::Source& source, const EntryHeader& entry,
                          std::vector<uint8_t>& destination) {
  destination.clear();
  lastError_.clear();

  Stream stream;
  stream.source = &source;
  stream.buffer = &buffer_;
  stream.dataOffset = entry.dataOffset;
  stream.packSize = entry.packSize;
  {
    // The header libarchive sees: the fields that drive decoding and the CRC check
    // kept, the rest set to what its reader accepts for a plain file.
    RarWriter writer;
    RarEntry synthetic;
    synthetic.name = "x";
    synthetic.flags = static_cast<uint16_t>(entry.flags & (kFileSolid | 0x00E0));
    synthetic.packSize = entry.packSize;
    synthetic.unpSize = entry.unpSize;
    synthetic.fileCrc = entry.fileCrc;
    synthetic.fileTime = entry.fileTime;
    synthetic.unpVer = entry.unpVer;
    synthetic.method = entry.method;
    writer.AddHeader(synthetic);
    stream.prefix = writer.Bytes();
  }

  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  if (!reader) return false;
  archive_read_support_format_rar(reader.get());
  auto readCallback = [](archive*, void* data, const void** out) -> la_ssize_t {
    return static_cast<Stream*>(data)->Read(out);
  };
  auto skipCallback = [](archive*, void* data, la_int64_t request) -> la_int64_t {
    return static_cast<Stream*>(data)->Skip(request);
  };
  auto seekCallback = [](archive*, void* data, la_int64_t offset, int whence) -> la_int64_t {
    return static_cast<Stream*>(data)->SeekTo(offset, whence);
  };
  archive_read_set_read_callback(reader.get(), readCallback);
  archive_read_set_seek_callback(reader.get(), seekCallback);
  archive_read_set_skip_callback(reader.get(), skipCallback);
  archive_read_set_callback_data(reader.get(), &stream);

  auto fail = [&]() {
    if (stream.error) std::rethrow_exception(stream.error);
    const char* text = archive_error_string(reader.get());
    lastError_ = text ? text : "unknown libarchive error";
    destination.clear();
    return false;
  };

  if (archive_read_open1(reader.get()) != ARCHIVE_OK) return fail();
  archive_entry* header = nullptr;
  if (archive_read_next_header(reader.get(), &header) != ARCHIVE_OK) return fail();

  // Reserving only maps address space; pages are touched as output arrives, so a
  // declared size far beyond the real output costs nothing.
  destination.reserve(entry.unpSize);
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader.get(), &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail();
    if (offset != static_cast<la_int64_t>(destination.size()) ||
        size > entry.unpSize - destination.size()) {
      lastError_ = "output does not match the declared size";
      destination.clear();
      return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(block);
    destination.insert(destination.end(), bytes, bytes + size);
  }
  if (destination.size() != entry.unpSize) {
    lastError_ = "output shorter than the declared size";
    destination.clear();
    return false;
  }
  return true;
}

}  // namespace datastore
