// Positions ahead in the random source: the state the source will have after
// any number of further calls of rnd, without making them. Work that draws
// from the source in a fixed order can so be split between threads, each
// drawing its own part of the sequence from a copy of the source, and every
// value drawn is the one the single sequence would have given.
#pragma once

#include <cstdint>
#include <vector>

#include "ran/ran.h"

// The state of the integer source after `steps` further integers.
uint32_t AdvanceState(uint32_t state, uint64_t steps);

// The next value of rnd() drawn from a copy of the source held in `state`,
// as the integer k of the value k / 32768 (1 .. 32767): integers are taken
// until one is not 0, exactly as rnd() takes them.
inline int NextDrawInteger(uint32_t& state) {
  int k;
  do {
    state = state * kSourceMultiplier + kSourceIncrement;
    k = static_cast<int>((state / 65536u) % 32768u);
  } while (k == 0);
  return k;
}

// Where the values of rnd() fall in the integer sequence that starts at a
// given state. rnd() passes over every integer 0, so the n-th value is the
// n-th integer that is not 0. An integer is 0 exactly when the low 31 bits of
// the state that gives it lie below 2^16; those bits repeat with period 2^31,
// and the 65536 places in that period where they are below 2^16 are found
// once per process. Counting the zeros before any place is then a search.
class DrawPositions {
 public:
  explicit DrawPositions(uint32_t state);

  // The state of the source after `draws` further calls of rnd().
  uint32_t StateAfterDraws(uint64_t draws) const;

 private:
  // Integers that are 0 among the first `count` integers from the start.
  uint64_t ZerosBefore(uint64_t count) const;

  uint32_t start_;
  uint32_t offset_;  // place in the period of the first integer drawn
  const std::vector<uint32_t>* zeros_;
};
