// Positions ahead in the random source, checked against the source itself
// drawing one value after the other.
#include "ran/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ran/ran.h"

namespace {

// The seed whose first integer is k (the state after the draw is k * 65536;
// one step of the recurrence is undone with the inverse of the multiplier).
uint32_t SeedForFirstInteger(int k) {
  uint32_t inverse = kSourceMultiplier;
  for (int step = 0; step < 4; ++step) inverse *= 2u - kSourceMultiplier * inverse;
  return ((static_cast<uint32_t>(k) << 16) - kSourceIncrement) * inverse;
}

TEST(AdvanceState, MatchesStepByStep) {
  for (uint32_t seed : {1u, 0u, 123456789u, 0xffffffffu}) {
    SeedSource(seed);
    for (uint64_t steps = 0; steps < 3000; ++steps) {
      ASSERT_EQ(AdvanceState(seed, steps), SourceState()) << "seed " << seed << " steps " << steps;
      NextInteger();
    }
  }
  // Jumps add up, and the full state has period 2^32.
  std::mt19937_64 gen(5);
  for (int trial = 0; trial < 200; ++trial) {
    const uint32_t s = static_cast<uint32_t>(gen());
    const uint64_t a = gen() >> 20, b = gen() >> 20;
    EXPECT_EQ(AdvanceState(AdvanceState(s, a), b), AdvanceState(s, a + b));
    EXPECT_EQ(AdvanceState(s, a + (uint64_t{1} << 32)), AdvanceState(s, a));
  }
}

// The state after n calls of rnd from the sequence itself, for every n up to
// a few thousand and for spread-out n far beyond, over seeds that start with
// a 0 or whose sequence holds many zeros early on.
TEST(DrawPositions, StateAfterDrawsMatchesTheSequence) {
  const uint32_t seeds[] = {1u, 4242u, SeedForFirstInteger(0), SeedForFirstInteger(1), 0u};
  for (uint32_t seed : seeds) {
    const DrawPositions positions(seed);
    SeedSource(seed);
    long zeros = 0;
    for (uint64_t n = 0; n <= 400000; ++n) {
      if (n < 3000 || n % 331 == 0) {
        ASSERT_EQ(positions.StateAfterDraws(n), SourceState()) << "seed " << seed << " n " << n;
      }
      // One call of rnd, counting the integers 0 it passes over.
      const uint32_t before = SourceState();
      const double value = rnd();
      uint32_t copy = before;
      EXPECT_EQ(value, NextDrawInteger(copy) / 32768.0);
      ASSERT_EQ(copy, SourceState());
      zeros += static_cast<long>(AdvanceState(before, 1) != SourceState());
    }
    // The seeds were chosen so that the sequence passes over zeros.
    EXPECT_GT(zeros, 0) << "seed " << seed;
  }
}

// Whole periods: 2^31 integers hold exactly 65536 zeros, so 2^31 - 65536
// draws further on the source is 2^31 integers further on (after at least
// one draw: the draws end on an integer that is not 0).
TEST(DrawPositions, WholePeriodsOfTheLowBits) {
  const uint64_t perPeriod = (uint64_t{1} << 31) - (uint64_t{1} << 16);
  for (uint32_t seed : {1u, SeedForFirstInteger(0), 987654321u}) {
    const DrawPositions positions(seed);
    for (uint64_t n : {uint64_t{1}, uint64_t{77777}, uint64_t{123456789}}) {
      const uint32_t near = positions.StateAfterDraws(n);
      for (uint64_t periods = 1; periods <= 3; ++periods)
        EXPECT_EQ(positions.StateAfterDraws(n + periods * perPeriod), AdvanceState(near, periods << 31))
            << "seed " << seed << " n " << n << " periods " << periods;
    }
  }
}

}  // namespace
