// Evaluating many-key controllers at increasing times, as a frame loop does; the
// "allocs" counter must stay 0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "animation/controller.h"
#include "animation/controller3d.h"

namespace {
long allocations = 0;
}  // namespace

// Counting replacements of the global allocation functions; GCC mistakes free() of
// their own malloc() for a mismatch once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using animation::Controller1D;
using animation::Controller3D;
using animation::ScalarKey;
using animation::VectorKey;

constexpr int kSpacing = 40;  // ms between keys

template <typename Key>
void MakeKeys(int count, uint8_t type, std::vector<int32_t>& times, std::vector<Key>& keys);

template <>
void MakeKeys(int count, uint8_t type, std::vector<int32_t>& times, std::vector<ScalarKey>& keys) {
  for (int i = 0; i < count; ++i) {
    times.push_back(i * kSpacing);
    keys.push_back({type, std::sin(i * 0.1f), 0.25f, -0.25f});
  }
}

template <>
void MakeKeys(int count, uint8_t type, std::vector<int32_t>& times, std::vector<VectorKey>& keys) {
  for (int i = 0; i < count; ++i) {
    times.push_back(i * kSpacing);
    keys.push_back({type, {std::sin(i * 0.1f), 1, 2}, {0.25f, 0, 0}, {-0.25f, 0, 0}});
  }
}

// Sweeps the whole key range at 60 frames a second (every ~16.7 ms), looping.
template <typename C, typename Key>
void Sweep(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto type = static_cast<uint8_t>(state.range(1));
  std::vector<int32_t> times;
  std::vector<Key> keys;
  MakeKeys(count, type, times, keys);
  C controller;
  controller.SetKeys(times, keys);
  const int end = count * kSpacing;
  int frame = 0;
  const long before = allocations;
  for (auto _ : state) {
    const int time = static_cast<int>(int64_t{frame} * 1000 / 60 % end);
    ++frame;
    benchmark::DoNotOptimize(controller.Evaluate(time));
  }
  state.counters["allocs"] = static_cast<double>(allocations - before);
  state.counters["keys"] = count;
}

void Scalar(benchmark::State& state) { Sweep<Controller1D, ScalarKey>(state); }
void Vector(benchmark::State& state) { Sweep<Controller3D, VectorKey>(state); }

// Arguments: key count, curve (0 Bezier, 2 Linear, 3 Hermite).
BENCHMARK(Scalar)->ArgsProduct({{16, 1024, 65535}, {0, 2, 3}});
BENCHMARK(Vector)->ArgsProduct({{16, 1024, 65535}, {0, 3}});

}  // namespace
