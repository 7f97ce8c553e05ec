// The run's records and the layouts of its flat arrays.
#pragma once

#include <cstddef>
#include <string>

#include "base/fields.h"
#include "params/params.h"

// One individual of the data file, in data-file order.
struct IndividualRecord {
  std::string Label;  // at most 11 characters
  int Population = 0;
  int PopFlag = 0;
  int Phenotype = 0;
};

// Genotypes, SavedGenotypes, SimAncestry: individual, copy, locus.
inline std::size_t GenoIndex(int i, int copy, int locus) {
  return (static_cast<std::size_t>(i) * LINES + copy) * NUMLOCI + locus;
}

// Rows of PhaseInfo the run holds: one per individual (0, the default), or
// 1 when the data file gives no phase rows, so that every individual's
// values are the same and share one row.
inline int PhaseInfoRows = 0;

// PhaseInfo: individual, locus.
inline std::size_t PhaseIndex(int i, int locus) {
  return (PhaseInfoRows == 1 ? 0 : static_cast<std::size_t>(i)) * NUMLOCI + locus;
}

// Q: individual, population.
inline std::size_t QIndex(int i, int pop) { return static_cast<std::size_t>(i) * MAXPOPS + pop; }

// P: locus, population, allele index.
inline std::size_t PIndex(int locus, int pop, int allele) {
  return (static_cast<std::size_t>(locus) * MAXPOPS + pop) * MAXALLELES + allele;
}

// Translation: locus, allele index.
inline std::size_t TranslationIndex(int locus, int allele) {
  return static_cast<std::size_t>(locus) * MAXALLELES + allele;
}

// LocusAncestry, phased: individual, copy, locus, population.
inline std::size_t PhasedAncestryIndex(int i, int copy, int locus, int pop) {
  return ((static_cast<std::size_t>(i) * LINES + copy) * NUMLOCI + locus) * MAXPOPS + pop;
}

// LocusAncestry, unphased: individual, copy-1 state, locus, copy-0 state.
inline std::size_t UnphasedAncestryIndex(int i, int state1, int locus, int state0) {
  return ((static_cast<std::size_t>(i) * MAXPOPS + state1) * NUMLOCI + locus) * MAXPOPS + state0;
}

// HMM work arrays, phased: locus, copy, population.
inline std::size_t PhasedWorkIndex(int locus, int copy, int pop) {
  return (static_cast<std::size_t>(locus) * LINES + copy) * MAXPOPS + pop;
}

// HMM work arrays, unphased: locus, copy-0 state, copy-1 state.
inline std::size_t UnphasedWorkIndex(int locus, int state0, int state1) {
  return (static_cast<std::size_t>(locus) * MAXPOPS + state0) * MAXPOPS + state1;
}
