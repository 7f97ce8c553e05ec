#include "ran/ran.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

constexpr uint32_t kMultiplier = 1103515245u;
constexpr uint32_t kIncrement = 12345u;

// The seed whose first draw is k: the state after that draw is k * 65536,
// and the seed is found by undoing one step of the recurrence. The inverse
// of the odd multiplier modulo 2^32 comes from Newton's iteration, each step
// doubling the number of correct low bits (3, 6, 12, 24, 48).
uint32_t SeedForFirstDraw(int k) {
  uint32_t inverse = kMultiplier;
  for (int step = 0; step < 4; ++step) inverse *= 2u - kMultiplier * inverse;
  const uint32_t after = static_cast<uint32_t>(k) << 16;
  return (after - kIncrement) * inverse;
}

TEST(RandomSource, FirstValuesFromStateOne) {
  // state = state * 1103515245 + 12345 (mod 2^32), value = (state / 65536) % 32768:
  //   1 * 1103515245 + 12345 = 1103527590 (below 2^32);
  //     1103527590 / 65536 = 16838 (16838 * 65536 = 1103495168), 16838 % 32768 = 16838.
  //   1103527590 * 1103515245 + 12345 = 1217759518843121895
  //     = 283531732 * 2^32 + 2524885223; 2524885223 / 65536 = 38526, 38526 % 32768 = 5758.
  //   2524885223 * 1103515245 + 12345 = 2786249335455736980
  //     = 648724226 * 2^32 + 662824084; 662824084 / 65536 = 10113, 10113 % 32768 = 10113.
  //   662824084 * 1103515245 + 12345 = 731436481447172925
  //     = 170300826 * 2^32 + 3295386429; 3295386429 / 65536 = 50283, 50283 % 32768 = 17515.
  const int expected[] = {16838, 5758, 10113, 17515};
  const uint32_t states[] = {1103527590u, 2524885223u, 662824084u, 3295386429u};
  SeedSource(1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(NextInteger(), expected[k]) << "draw " << k;
    EXPECT_EQ(SourceState(), states[k]) << "draw " << k;
  }
}

TEST(RandomSource, SeedsForChosenDraws) {
  for (int k : {0, 1, 16383, 16384, 32767}) {
    SeedSource(SeedForFirstDraw(k));
    EXPECT_EQ(NextInteger(), k);
  }
}

TEST(RandomSource, RandomizeSeedsFromTheClock) {
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  Randomize();
  const uint32_t seeded = SourceState();
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_GE(seeded, before);
  EXPECT_LE(seeded, after);
}

TEST(RandomSource, RandomIntegerMapping) {
  const struct {
    int k, lo, hi, expected;
  } cases[] = {
      {0, 0, 1, 0},
      {16383, 0, 1, 0},
      {16384, 0, 1, 1},
      {32767, 0, 1, 1},
      // 3 * 10922 / 32768 = 0.99994, 3 * 10923 / 32768 = 1.00003.
      {10922, 0, 2, 0},
      {10923, 0, 2, 1},
      // 6 * 32767 / 32768 = 5.9998.
      {0, 1, 6, 1},
      {32767, 1, 6, 6},
      // Truncation toward zero for a range below zero: -3 + trunc(2 * 0.99997).
      {32767, -3, -2, -2},
      {5, 7, 7, 7},
  };
  for (const auto& c : cases) {
    SeedSource(SeedForFirstDraw(c.k));
    EXPECT_EQ(RandomInteger(c.lo, c.hi), c.expected) << "k " << c.k << " in " << c.lo << ".." << c.hi;
  }
}

TEST(RandomSource, RandomRealMapping) {
  const struct {
    int k;
    double lo, hi, expected;
  } cases[] = {
      {0, 2.0, 4.0, 2.0},
      {16384, 2.0, 4.0, 3.0},
      {32767, 0.0, 1.0, 32767.0 / 32768.0},
      {8192, -1.0, 1.0, -0.5},
  };
  for (const auto& c : cases) {
    SeedSource(SeedForFirstDraw(c.k));
    EXPECT_EQ(RandomReal(c.lo, c.hi), c.expected) << "k " << c.k;
  }
}

TEST(RandomSource, RndDrawsAgainAfterZero) {
  // A first draw of 0 leaves the state at 0; the next state is 12345, whose
  // draw is 12345 / 65536 = 0 again; then 12345 * 1103515245 + 12345
  // = 13622895711870 = 3171 * 2^32 + 3554416254, and 3554416254 / 65536 = 54236,
  // 54236 % 32768 = 21468.
  SeedSource(SeedForFirstDraw(0));
  EXPECT_EQ(rnd(), 21468.0 / 32768.0);
  EXPECT_EQ(SourceState(), 3554416254u);
}

TEST(RandomSource, RndStaysStrictlyInsideTheUnitInterval) {
  for (uint32_t seed : {1u, 2u, 12345u, SeedForFirstDraw(0), SeedForFirstDraw(32767)}) {
    SeedSource(seed);
    for (int draw = 0; draw < 40000; ++draw) {
      const double v = rnd();
      ASSERT_GT(v, 0.0);
      ASSERT_LT(v, 1.0);
      const double k = v * 32768.0;
      ASSERT_EQ(k, std::floor(k));  // a multiple of 1/32768
    }
  }
}

TEST(RandomSource, BinomialEdges) {
  SeedSource(77);
  EXPECT_EQ(Binomial(0, 0.5), 0);
  EXPECT_EQ(Binomial(-3, 0.5), 0);
  EXPECT_EQ(SourceState(), 77u);  // nothing drawn

  SeedSource(5);
  for (int r = 0; r < 200; ++r) {
    ASSERT_EQ(Binomial(1, 0.0), 0);
    ASSERT_EQ(Binomial(1, 1.0), 1);
  }
  EXPECT_EQ(Binomial(1000, 0.0), 0);
  EXPECT_EQ(Binomial(1000, 1.0), 1000);
}

TEST(RandomSource, BinomialSuccessIsStrictlyBelowP) {
  // rnd = 16383 / 32768 is below 0.5; 16384 / 32768 = 0.5 is not.
  SeedSource(SeedForFirstDraw(16383));
  EXPECT_EQ(Binomial(1, 0.5), 1);
  SeedSource(SeedForFirstDraw(16384));
  EXPECT_EQ(Binomial(1, 0.5), 0);
}

TEST(RandomSource, BinomialCountsDrawsBelowP) {
  // From state 1 the draws are 16838, 5758, 10113, 17515 (see above), so rnd
  // gives 0.51385, 0.17572, 0.30862, 0.53452; n trials take n draws.
  SeedSource(1);
  EXPECT_EQ(Binomial(2, 0.3), 1);
  EXPECT_EQ(SourceState(), 2524885223u);
  SeedSource(1);
  EXPECT_EQ(Binomial(4, 0.5), 2);
  EXPECT_EQ(SourceState(), 3295386429u);
}

}  // namespace
