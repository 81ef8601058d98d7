// The shared random generator: its recurrence, its seeding and its floats, checked against
// values worked out by hand.
#include <gtest/gtest.h>

#include "render/random_generator.h"

namespace {

TEST(RandomGeneratorTest, NextFollowsTheMultiplyWithCarryRecurrence) {
  RandomGenerator random;
  random.SetState({1, 2, 3, 4, 5});  // x0 = 1, x1 = 2, x2 = 3, x3 = 4, carry 5
  // S = 2111111111 x 4 + 1492 x 3 + 1776 x 2 + 5115 x 1 + 5
  //   = 8444444444 + 4476 + 3552 + 5115 + 5 = 8444457592 = 1 x 2^32 + 4149490296.
  EXPECT_EQ(random.Next(), 4149490296u);
  EXPECT_EQ(random.GetState(), (RandomGenerator::State{4149490296u, 1, 2, 3, 1}));
  // S = 2111111111 x 3 + 1492 x 2 + 1776 x 1 + 5115 x 4149490296 + 1
  //   = 6333333333 + 2984 + 1776 + 21224642864040 + 1 = 21230976202134
  //   = 4943 x 2^32 (21230023344128) + 952858006.
  EXPECT_EQ(random.Next(), 952858006u);
  EXPECT_EQ(random.GetState(), (RandomGenerator::State{952858006u, 4149490296u, 1, 2, 4943}));

  // Uniform: the low 23 bits over 2^23. 4149490296 = 0xF7543278, low 23 bits 0x543278 = 5517944,
  // 5517944 / 8388608 = 0.6577901840209961 (exact in single precision).
  random.SetState({1, 2, 3, 4, 5});
  const float first = random.Uniform();
  EXPECT_EQ(first, 5517944.0f / 8388608.0f);
  EXPECT_FLOAT_EQ(first, 0.6577902f);
  // 952858006 = 0x38CB7596, low 23 bits 0x4B7596 = 4945302: 0.5895259380340576.
  EXPECT_EQ(random.Uniform(), 4945302.0f / 8388608.0f);
  // All 23 bits set gives the largest value below 1; none gives 0.
  random.SetState({0, 0, 0, 0, 0x007FFFFF});
  EXPECT_EQ(random.Uniform(), 8388607.0f / 8388608.0f);
  random.SetState({0, 0, 0, 0, 0x00800000});
  EXPECT_EQ(random.Uniform(), 0.0f);
}

TEST(RandomGeneratorTest, SeedingFillsTheWordsFromTheCongruentialSequenceThenMixes) {
  // Seed 1, s := s x 29943829 - 1 modulo 2^64, the high 32 bits of each s in turn:
  //   s1 = 29943828                                         -> x0 = 0
  //   s2 = 29943828 x 29943829 - 1 = 896632865237411         -> x1 = 208763 (896632865237411 / 2^32)
  //   s3 = 896632865237411 x 29943829 - 1 mod 2^64 = 0x7777C470D808225E -> x2 = 0x7777C470 = 2004337776
  //   s4 = 0x3FDA2F864F4001B5                               -> x3 = 0x3FDA2F86 = 1071263622
  //   s5 = 0x9F34C7D98C342BD8                               -> c  = 0x9F34C7D9 = 2671036377
  // then 19 values are thrown away.
  RandomGenerator byHand;
  byHand.SetState({0, 208763, 2004337776, 1071263622, 2671036377u});
  for (int i = 0; i < 19; ++i) byHand.Next();
  RandomGenerator seeded(1);
  EXPECT_EQ(seeded.GetState(), byHand.GetState());
  EXPECT_EQ(seeded.Next(), byHand.Next());
}

TEST(RandomGeneratorTest, UniformStaysInTheUnitIntervalAndSeedsRepeat) {
  RandomGenerator a(7), b(7), c(8);
  bool differs = false;
  double sum = 0;
  for (int i = 0; i < 10000; ++i) {
    const float u = a.Uniform();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    sum += u;
    ASSERT_EQ(b.Uniform(), u);
    differs |= c.Uniform() != u;
  }
  EXPECT_TRUE(differs);
  EXPECT_NEAR(sum / 10000, 0.5, 0.02);
  EXPECT_NE(RandomGenerator::ClockSeed(), 0u);
}

}  // namespace
