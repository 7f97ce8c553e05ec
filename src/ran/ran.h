// The one process-wide random source and the draws made from it.
#pragma once

#include <cstdint>

// The integer source: a portable 15-bit generator with one global state, the
// same sequence on every platform for a given seed.
constexpr int kRandMax = 32767;
// The recurrence of the integer source: state = state * multiplier +
// increment (mod 2^32); the integer is bits 16 to 30 of the new state.
constexpr uint32_t kSourceMultiplier = 1103515245u;
constexpr uint32_t kSourceIncrement = 12345u;

// Sets the state of the integer source (1 is the state never seeded).
void SeedSource(uint32_t seed);
// The current state of the integer source.
uint32_t SourceState();
// The next integer of the source, 0 .. 32767.
int NextInteger();

// Seeds the source with the calendar time in whole seconds.
void Randomize();
// lo + (hi - lo) * k / 32768 for one integer k of the source.
double RandomReal(double lo, double hi);
// lo + trunc((hi - lo + 1) * k / 32768) for one integer k of the source.
int RandomInteger(int lo, int hi);
// A uniform real strictly between 0 and 1 (a raw 0 is drawn again).
double rnd();
// The number of successes among n trials with success probability p; draws
// exactly n values of rnd.
int Binomial(int n, double p);
