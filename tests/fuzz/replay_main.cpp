// Runs a fuzz target's entry point over every file of the folders given (its committed seed
// corpus and regression inputs), as the normal and sanitizer test builds do, so that a fixed
// fault stays fixed without a clang build. Every input must end within the time limit
// (1 s; CORVALITH_REPLAY_LIMIT_MS overrides it for slow sanitizer runs).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const char* limitText = std::getenv("CORVALITH_REPLAY_LIMIT_MS");
  const double limitMs = limitText ? std::atof(limitText) : 1000.0;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!fs::is_directory(argv[i])) continue;  // a target may have no regression inputs yet
    for (const auto& entry : fs::recursive_directory_iterator(argv[i]))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  // Once before timing: the targets that need the headless device make it on first use.
  LLVMFuzzerTestOneInput(nullptr, 0);
  int slow = 0;
  double slowestMs = 0;
  fs::path slowest;
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());  // exactly sized, so overreads are caught
    if (std::getenv("CORVALITH_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", path.c_str());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > slowestMs) slowestMs = ms, slowest = path;
    if (ms > limitMs) {
      std::fprintf(stderr, "%s: %.0f ms, over the %.0f ms limit\n", path.c_str(), ms, limitMs);
      ++slow;
    }
  }
  std::printf("%zu inputs; slowest %.1f ms (%s)\n", inputs.size(), slowestMs, slowest.filename().c_str());
  return slow ? 1 : 0;
}
