#include "ran/stream.h"

#include <algorithm>

namespace {

constexpr uint32_t kLow31 = 0x7fffffffu;
constexpr uint64_t kPeriod = uint64_t{1} << 31;
// Integers that are 0 in one period of the low 31 bits: one per state below
// 2^16.
constexpr uint64_t kZerosPerPeriod = uint64_t{1} << 16;

// The number of steps of the recurrence, restricted to the low 31 bits of
// the state, that lead from `from` to `to`. Bit b of the count is settled
// by a jump of 2^b steps, which changes bit b of the state and leaves the
// bits below it as they are (the recurrence has full period).
uint32_t Steps31(uint32_t from, uint32_t to) {
  uint32_t multiplier = kSourceMultiplier, increment = kSourceIncrement;
  uint32_t steps = 0;
  for (uint32_t bit = 1; ((from ^ to) & kLow31) != 0; bit <<= 1) {
    if ((from ^ to) & bit) {
      from = from * multiplier + increment;
      steps |= bit;
    }
    increment = (multiplier + 1) * increment;
    multiplier *= multiplier;
  }
  return steps;
}

// The places in the period, counted from the state 0, of the 65536 states
// that give the integer 0, in ascending order.
const std::vector<uint32_t>& ZeroPlaces() {
  static const std::vector<uint32_t> places = [] {
    std::vector<uint32_t> v(kZerosPerPeriod);
    for (uint32_t z = 0; z < kZerosPerPeriod; ++z) v[z] = Steps31(0, z);
    std::sort(v.begin(), v.end());
    return v;
  }();
  return places;
}

}  // namespace

uint32_t AdvanceState(uint32_t state, uint64_t steps) {
  uint32_t multiplier = 1, increment = 0;
  uint32_t stepMultiplier = kSourceMultiplier, stepIncrement = kSourceIncrement;
  for (; steps > 0; steps >>= 1) {
    if (steps & 1) {
      multiplier *= stepMultiplier;
      increment = increment * stepMultiplier + stepIncrement;
    }
    stepIncrement = (stepMultiplier + 1) * stepIncrement;
    stepMultiplier *= stepMultiplier;
  }
  return multiplier * state + increment;
}

DrawPositions::DrawPositions(uint32_t state)
    : start_(state), offset_((Steps31(0, state) + 1) & kLow31), zeros_(&ZeroPlaces()) {}

uint64_t DrawPositions::ZerosBefore(uint64_t count) const {
  const std::vector<uint32_t>& z = *zeros_;
  // Zero places in [lo, hi) of one period.
  auto between = [&z](uint64_t lo, uint64_t hi) {
    return static_cast<uint64_t>(std::lower_bound(z.begin(), z.end(), hi) - std::lower_bound(z.begin(), z.end(), lo));
  };
  const uint64_t rest = count % kPeriod;
  uint64_t zeros = count / kPeriod * kZerosPerPeriod;
  if (offset_ + rest <= kPeriod)
    zeros += between(offset_, offset_ + rest);
  else
    zeros += between(offset_, kPeriod) + between(0, offset_ + rest - kPeriod);
  return zeros;
}

uint32_t DrawPositions::StateAfterDraws(uint64_t draws) const {
  if (draws == 0) return start_;
  // The integer that gives the last of the draws: the draws-th integer that
  // is not 0. Each round counts the zeros up to the place found so far and
  // moves past them; the places only grow, and stop at the first place p
  // with p + 1 - zeros(p + 1) = draws, which is not itself a zero.
  const uint64_t last = draws - 1;
  uint64_t place = last;
  for (;;) {
    const uint64_t next = last + ZerosBefore(place + 1);
    if (next == place) break;
    place = next;
  }
  return AdvanceState(start_, place + 1);
}
