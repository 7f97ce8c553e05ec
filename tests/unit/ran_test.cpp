#include "ran/ran.h"

#include <gtest/gtest.h>

TEST(RandomSource, FirstValuesFromStateOne) {
  // state = state * 1103515245 + 12345 (mod 2^32), value = (state / 65536) % 32768.
  SeedSource(1);
  uint32_t s = 1;
  for (int k = 0; k < 5; ++k) {
    s = s * 1103515245u + 12345u;
    EXPECT_EQ(NextInteger(), static_cast<int>((s >> 16) & 0x7FFF));
  }
}
