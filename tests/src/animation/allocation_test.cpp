// Evaluation runs for every animated value every frame: it must not touch the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "animation/controller.h"
#include "animation/controller3d.h"
#include "animation/tm_controller.h"
#include "datastore/byte_reader.h"
#include "support/controller_bytes.h"

namespace {
// Off except while a CountAllocations object lives, so allocations by the test framework and by
// the set-up of a test are not counted.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions; GCC mistakes free() of
// their own malloc() for a mismatch once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // malloc may return null for a size of 0, which would look like a failure here, while operator
  // new must return a valid pointer; hence at least one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Goes through the single-object form, so an array is counted, and counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace animation {
namespace {

// Counts the allocations made during its own lifetime, starting from zero. The counter is global,
// so two of these must not overlap: the second would reset the first one's count, and its end
// would switch counting off for both.
struct CountAllocations {
  CountAllocations() {
    allocations = 0;
    counting = true;
  }
  ~CountAllocations() { counting = false; }
  long Count() const { return allocations; }
};

// Proves that the replaced operator new is really in use; without this, the zero expected by the
// next test could pass for the wrong reason.
TEST(Allocation, CounterSeesHeapUse) {
  CountAllocations count;
  auto p = std::make_unique<int>(1);
  EXPECT_EQ(count.Count(), 1);
}

TEST(Allocation, EvaluationAllocatesNothing) {
  std::vector<int32_t> times;
  std::vector<ScalarKey> scalar;
  std::vector<VectorKey> vector;
  for (int i = 0; i < 500; ++i) {
    times.push_back(i * 40);
    const auto type = static_cast<uint8_t>(i % 4);
    scalar.push_back({type, std::sin(float(i)), 0.5f, -0.5f});
    vector.push_back({type, {float(i), 1, 2}, {0, 1, 0}, {1, 0, 1}});
  }
  Controller1D c1;
  c1.SetKeys(times, scalar);
  Controller3D c3;
  c3.SetKeys(times, vector);
  Controller3D components;
  auto track = std::make_unique<Controller1D>(c1);
  // The middle track is left out, so the absent-track path is measured too.
  components.SetTracks(std::make_unique<Controller1D>(c1), nullptr, std::move(track));

  testsupport::ControllerBytes record;
  record.U8(1).U16(2).Times({0, 20000}).VectorKey(Hermite, {0, 0, 0}, {1, 1, 1}).VectorKey(Step, {5, 5, 5});
  record.U8(0x21).U16(2).Times({0, 20000}).VectorKey(Bezier, {0, 0, 0}, {1, 2, 3}, {3, 2, 1}).VectorKey(Step, {1, 1, 1});
  record.U8(1).U16(2).Times({0, 20000}).VectorKey(Linear, {1, 1, 1}).VectorKey(Step, {2, 2, 2});
  ByteReader reader(record.bytes);
  TMController tm;
  tm.ReadBinary(reader, RestPose{}, false);
  d3dx::MatrixStack stack;

  float sum = 0;
  // Starts only after all keys, tracks and records have been set up, since building them does
  // allocate.
  CountAllocations count;
  for (int pass = 0; pass < 2; ++pass) {
    // The keys of c1 and c3 end at 499 * 40 = 19960, so the times run past both ends, in both
    // directions.
    for (int t = -100; t < 20100; t += 7) {
      const int time = pass == 0 ? t : 20000 - t;  // forward, then backward
      float v;
      c1.Evaluate(time, v);
      const Vector3 a = c3.Evaluate(time);
      const Vector3 b = components.Evaluate(time);
      stack.LoadIdentity();
      tm.Apply(time, stack);
      // Using every result keeps the evaluations from being optimised away.
      sum += v + a.x + b.z + stack.GetTop().m[3][0];
    }
  }
  EXPECT_EQ(count.Count(), 0);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace animation
