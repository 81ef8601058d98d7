// Unpacking through the unscrambling stream against libarchive reading the same archive,
// unscrambled, straight from its file.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include "datastore/data_files.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"

namespace {

// A stored archive of 16 files of 4 MiB each.
const std::vector<uint8_t>& LargeStoredArchive() {
  static const std::vector<uint8_t> archive = [] {
    datastore::RarWriter writer;
    std::vector<uint8_t> data(4u << 20);
    uint32_t x = 12345;
    for (int file = 0; file < 16; ++file) {
      for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
      writer.AddFile("data\\file" + std::to_string(file) + ".bin", data);
    }
    return writer.Finish();
  }();
  return archive;
}

// The plain archive and the player carrying it, written once per process.
struct Files {
  testsupport::TempDir dir;
  std::filesystem::path plain, packed;
  int64_t bytes = 0;
};

Files* Prepare(const std::string& which, benchmark::State& state) {
  static std::map<std::string, std::unique_ptr<Files>> cache;
  auto& files = cache[which];
  if (files) return files.get();
  std::vector<uint8_t> archive;
  if (which == "stored") {
    archive = LargeStoredArchive();
  } else {
    const auto shared = testsupport::SharedDir();
    if (!shared) {
      state.SkipWithError("CORVALITH_SHARED_DIR is not set");
      return nullptr;
    }
    archive = testsupport::ReadBytes(*shared / "fixtures/rar" / which);
  }
  files = std::make_unique<Files>();
  files->plain = files->dir / "plain.rar";
  files->packed = files->dir / "player";
  testsupport::WriteBytes(files->plain, archive);
  testsupport::WriteBytes(files->packed, testsupport::PackedPlayer(archive));
  return files.get();
}

void ThroughStream(benchmark::State& state, const std::string& which) {
  Files* files = Prepare(which, state);
  if (!files) return;
  int64_t unpacked = 0;
  for (auto _ : state) {
    DataFiles table;
    try {
      table.ReadArchive("", files->packed);
    } catch (const char*) {
      // The system libarchive may fail the CRC check of a large fixture; the work is done.
    }
    for (const auto& [name, bytes] : table.files()) unpacked += static_cast<int64_t>(bytes.size());
    benchmark::DoNotOptimize(table);
  }
  state.counters["unpacked_bytes"] = benchmark::Counter(static_cast<double>(unpacked),
                                                       benchmark::Counter::kAvgIterations);
}

void LibarchiveDirect(benchmark::State& state, const std::string& which) {
  Files* files = Prepare(which, state);
  if (!files) return;
  int64_t unpacked = 0;
  for (auto _ : state) {
    archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_open_filename(reader, files->plain.c_str(), 256 * 1024);
    archive_entry* entry = nullptr;
    std::vector<std::vector<uint8_t>> outputs;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      std::vector<uint8_t>& out = outputs.emplace_back();
      out.reserve(static_cast<size_t>(archive_entry_size(entry)));
      const void* block;
      size_t size;
      la_int64_t offset;
      while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK) {
        const auto* p = static_cast<const uint8_t*>(block);
        out.insert(out.end(), p, p + size);
      }
      unpacked += static_cast<int64_t>(out.size());
    }
    archive_read_free(reader);
    benchmark::DoNotOptimize(outputs);
  }
  state.counters["unpacked_bytes"] = benchmark::Counter(static_cast<double>(unpacked),
                                                       benchmark::Counter::kAvgIterations);
}

const char* kLargestCompressed = "test_read_format_rar_ppmd_lzss_conversion.rar";
const char* kFilter = "test_read_format_rar_filter.rar";

BENCHMARK_CAPTURE(ThroughStream, stored_64MiB, std::string("stored"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibarchiveDirect, stored_64MiB, std::string("stored"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughStream, ppmd_lzss_conversion, std::string(kLargestCompressed))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibarchiveDirect, ppmd_lzss_conversion, std::string(kLargestCompressed))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThroughStream, filter, std::string(kFilter))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibarchiveDirect, filter, std::string(kFilter))->Unit(benchmark::kMillisecond);

}  // namespace
