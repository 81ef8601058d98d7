// Unpacking through the unscrambling stream with our decoder, against libarchive reading
// the same archive, unscrambled, straight from its file, and against unar (when installed)
// run as a process that writes the files to memory-backed storage. Throughput counts
// unpacked bytes. Times are wall-clock, the only measure of a separate process.
//
// Each row's libarchive run also compares libarchive's bytes with ours (which match each
// entry's CRC) and labels the row when they differ: libarchive 3.6.2 decodes the two
// large-window fixtures with scattered wrong bytes, so only unar is a yardstick there.
//
// One unpack is one call of UnpackOurs or UnpackWithLibarchive, so that callgrind can
// count the instructions of one run apart from the set-up:
//   valgrind --tool=callgrind --toggle-collect='*UnpackOurs*' bench_datastore
//     --benchmark_filter=ThroughStream/filter --benchmark_min_time=0
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "datastore/data_files.h"
#include "support/paths.h"
#include "support/rar_fixtures.h"

namespace {

// A stored archive of 16 files of 4 MiB each.
const std::vector<uint8_t>& LargeStoredArchive() {
  // The lambda runs on the first call alone, so the archive is built once, and not at all when no
  // benchmark on the stored archive is selected.
  static const std::vector<uint8_t> archive = [] {
    datastore::RarWriter writer;
    std::vector<uint8_t> data(4u << 20);
    uint32_t x = 12345;
    for (int file = 0; file < 16; ++file) {
      // The generator starts from a fixed seed, so every run measures the same bytes. Its state is
      // unsigned and wraps modulo 2^32; the top byte is used because the low bits of such a
      // generator repeat after short periods. The first step turns 12345 into 3554416254, whose
      // top byte is 211. The state carries over from file to file, so the files differ.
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
};

// Gives back a pointer that the cache keeps owning, or null once the benchmark has been marked as
// skipped; callers then just return.
Files* Prepare(const std::string& which, benchmark::State& state) {
  static std::map<std::string, std::unique_ptr<Files>> cache;
  // The lookup inserts an empty pointer for a new name. If preparation gives up below, it stays
  // empty and the next call tries again.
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
  // Both files carry the same archive: the plain one is for libarchive and unar, the packed one
  // for our decoder.
  testsupport::WriteBytes(files->plain, archive);
  testsupport::WriteBytes(files->packed, testsupport::PackedPlayer(archive));
  return files.get();
}

// Entry bytes by name, lower case with backslashes as the table keeps names.
using Outputs = std::map<std::string, std::vector<uint8_t>>;

int64_t TotalSize(const Outputs& outputs) {
  int64_t total = 0;
  for (const auto& [name, bytes] : outputs) total += static_cast<int64_t>(bytes.size());
  return total;
}

// One unpack by our decoder.
[[gnu::noinline]] Outputs UnpackOurs(const Files& files) {
  DataFiles table;
  table.ReadArchive("", files.packed);
  return table.Release();
}

// One unpack by libarchive.
[[gnu::noinline]] Outputs UnpackWithLibarchive(const Files& files) {
  archive* reader = archive_read_new();
  archive_read_support_format_rar(reader);
  archive_read_open_filename(reader, files.plain.c_str(), 256 * 1024);
  archive_entry* entry = nullptr;
  Outputs outputs;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    for (char& c : name) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<uint8_t>& out = outputs[name];
    out.reserve(static_cast<size_t>(archive_entry_size(entry)));
    const void* block;
    size_t size;
    la_int64_t offset;
    while (archive_read_data_block(reader, &block, &size, &offset) == ARCHIVE_OK) {
      const auto* p = static_cast<const uint8_t*>(block);
      out.insert(out.end(), p, p + size);
    }
  }
  archive_read_free(reader);
  return outputs;
}

void ThroughStream(benchmark::State& state, const std::string& which) {
  Files* files = Prepare(which, state);
  if (!files) return;
  int64_t unpacked = 0;
  for (auto _ : state) {
    try {
      auto outputs = UnpackOurs(*files);
      unpacked += TotalSize(outputs);
      benchmark::DoNotOptimize(outputs);
    } catch (const char* error) {
      state.SkipWithError(error);
      return;
    }
  }
  state.SetBytesProcessed(unpacked);
}

// The bytes libarchive gave for the fixture, against ours: the row's label when they differ.
std::string LibarchiveVerdict(const Files& files, const Outputs& theirs) {
  const Outputs ours = UnpackOurs(files);
  int64_t wrong = 0, total = 0;
  for (const auto& [name, bytes] : ours) {
    const auto it = theirs.find(name);
    if (it == theirs.end()) return "libarchive misses " + name;
    const std::vector<uint8_t>& other = it->second;
    const size_t n = std::min(bytes.size(), other.size());
    for (size_t k = 0; k < n; ++k) wrong += bytes[k] != other[k];
    wrong += static_cast<int64_t>(std::max(bytes.size(), other.size()) - n);
    total += static_cast<int64_t>(bytes.size());
  }
  if (theirs.size() != ours.size()) return "libarchive gives another number of entries";
  if (wrong == 0) return "";
  return "libarchive's bytes are wrong: " + std::to_string(wrong) + " of " +
         std::to_string(total) + " differ";
}

void LibarchiveDirect(benchmark::State& state, const std::string& which) {
  Files* files = Prepare(which, state);
  if (!files) return;
  int64_t unpacked = 0;
  std::string verdict;
  bool checked = false;
  for (auto _ : state) {
    auto outputs = UnpackWithLibarchive(*files);
    unpacked += TotalSize(outputs);
    if (!checked) {
      state.PauseTiming();
      verdict = LibarchiveVerdict(*files, outputs);
      checked = true;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(outputs);
  }
  state.SetBytesProcessed(unpacked);
  if (!verdict.empty()) state.SetLabel(verdict);
}

void UnarProcess(benchmark::State& state, const std::string& which) {
  Files* files = Prepare(which, state);
  if (!files) return;
  if (std::system("command -v unar >/dev/null 2>&1") != 0) {
    state.SkipWithError("unar is not installed (Debian package unar)");
    return;
  }
  const std::filesystem::path shm = "/dev/shm";
  const auto out = (std::filesystem::is_directory(shm) ? shm : files->dir.path()) /
                   ("corvalith-unar-" + std::to_string(::getpid()));
  const std::string command = "unar -q -f -o '" + out.string() + "' '" + files->plain.string() + "' >/dev/null 2>&1";
  const int64_t unpacked = TotalSize(UnpackOurs(*files));
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    std::filesystem::remove_all(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("unar failed");
      return;
    }
  }
  state.SetBytesProcessed(unpacked * static_cast<int64_t>(state.iterations()));
}

// These names are looked up under the shared directory. When that is not set, their benchmarks are
// skipped while the stored ones still run.
const char* kLargestCompressed = "test_read_format_rar_ppmd_lzss_conversion.rar";
const char* kMultiBlock = "test_read_format_rar_multi_lzss_blocks.rar";
const char* kFilter = "test_read_format_rar_filter.rar";

BENCHMARK_CAPTURE(ThroughStream, stored_64MiB, std::string("stored"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibarchiveDirect, stored_64MiB, std::string("stored"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ThroughStream, ppmd_lzss_conversion, std::string(kLargestCompressed))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibarchiveDirect, ppmd_lzss_conversion, std::string(kLargestCompressed))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(UnarProcess, ppmd_lzss_conversion, std::string(kLargestCompressed))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ThroughStream, multi_lzss_blocks, std::string(kMultiBlock))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibarchiveDirect, multi_lzss_blocks, std::string(kMultiBlock))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(UnarProcess, multi_lzss_blocks, std::string(kMultiBlock))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ThroughStream, filter, std::string(kFilter))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(LibarchiveDirect, filter, std::string(kFilter))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(UnarProcess, filter, std::string(kFilter))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
