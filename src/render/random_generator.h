#pragma once
// The process-wide random numbers shared by the particle systems and the noise effect:
// Marsaglia's multiply-with-carry "mother of all" generator.
#include <cstdint>

class RandomGenerator {
 public:
  // A generator seeded with seed (see Seed).
  explicit RandomGenerator(uint32_t seed = 1) { Seed(seed); }

  // The one instance of the process, seeded from the clock when first used.
  static RandomGenerator& Instance();
  // The start-up seed: low plus high word of the performance counter; the millisecond
  // tick count if the counter reads 0; 1 if that is 0 too.
  static uint32_t ClockSeed();

  // Fills the four lags and the carry from a 64-bit congruential sequence started at
  // seed, then runs the generator 19 times to mix them.
  void Seed(uint32_t seed);
  uint32_t Next();
  // In [0, 1): the low 23 bits of Next as the mantissa of a float in [1, 2), minus 1.
  float Uniform();

  // The four lags (x0 the newest) and the carry, to save and restore a sequence.
  struct State {
    uint32_t x0 = 0, x1 = 0, x2 = 0, x3 = 0, c = 0;
    bool operator==(const State&) const = default;
  };
  State GetState() const { return {x0, x1, x2, x3, c}; }
  void SetState(const State& state);

 private:
  uint32_t x0 = 0, x1 = 0, x2 = 0, x3 = 0, c = 0;
};
