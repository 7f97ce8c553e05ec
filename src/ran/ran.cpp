/*
 * Each draw advances one shared state through NextInteger, so the order and number of calls, zeros
 * redrawn by rnd included, decide every later value.
 */
#include "ran/ran.h"

#include <ctime>

namespace {
uint32_t state = 1;
}

void SeedSource(uint32_t seed) { state = seed; }

uint32_t SourceState() { return state; }

int NextInteger() {
  state = state * kSourceMultiplier + kSourceIncrement;
  // From state 1 the new state is 1103527590, which gives 16838.
  return static_cast<int>((state / 65536u) % 32768u);
}

void Randomize() { SeedSource(static_cast<uint32_t>(std::time(nullptr))); }

double RandomReal(double lo, double hi) {
  int k = NextInteger();
  return lo + (hi - lo) * (static_cast<double>(k) / 32768.0);
}

int RandomInteger(int lo, int hi) {
  int k = NextInteger();
  // Widening hi first keeps the range width from overflowing int.
  return lo + static_cast<int>((static_cast<double>(hi) - lo + 1) * (static_cast<double>(k) / 32768.0));
}

double rnd() {
  double value;
  do {
    value = RandomReal(0.0, 1.0);
  } while (value == 0.0 || value == 1.0);
  return value;
}

int Binomial(int n, double p) {
  int count = 0;
  for (int trial = 0; trial < n; ++trial) {
    if (rnd() < p) ++count;
  }
  return count;
}
