/*
 * Keeps four lags and a carry, which seeding fills, each step shifts along by one, and the float
 * form cuts its bits from.
 */
#include "render/random_generator.h"

#include <bit>

#include "platform/os/clock.h"

RandomGenerator& RandomGenerator::Instance() {
  static RandomGenerator instance(ClockSeed());
  return instance;
}

uint32_t RandomGenerator::ClockSeed() {
  const uint64_t counter = os::QueryPerformanceCounter();
  uint32_t seed = uint32_t(counter) + uint32_t(counter >> 32);
  if (counter == 0) seed = os::GetTickCount();
  return seed != 0 ? seed : 1;
}

void RandomGenerator::Seed(uint32_t seed) {
  uint64_t s = seed;
  uint32_t* words[5] = {&x0, &x1, &x2, &x3, &c};
  for (uint32_t* word : words) {
    // The high half is kept because the low bits of such a sequence repeat soonest.
    s = s * 29943829u - 1u;
    *word = uint32_t(s >> 32);
  }
  for (int i = 0; i < 19; ++i) Next();
}

void RandomGenerator::SetState(const State& state) {
  x0 = state.x0;
  x1 = state.x1;
  x2 = state.x2;
  x3 = state.x3;
  c = state.c;
}

uint32_t RandomGenerator::Next() {
  // The multipliers add up to 2111119494, so with 32-bit lags and carry the sum fits in 64 bits.
  const uint64_t sum = 2111111111ull * x3 + 1492ull * x2 + 1776ull * x1 + 5115ull * x0 + c;
  x3 = x2;
  x2 = x1;
  x1 = x0;
  x0 = uint32_t(sum);
  c = uint32_t(sum >> 32);
  return x0;
}

float RandomGenerator::Uniform() {
  const uint32_t bits = 0x3F800000u | (Next() & 0x007FFFFFu);
  return std::bit_cast<float>(bits) - 1.0f;
}
