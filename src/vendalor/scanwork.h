// What the scan stages share: the model they read, the compact missing
// pattern of the observed genotypes, the tables built once from the
// estimates, the buffers of every worker thread and of the individuals in
// flight, the setup of an individual's batches, and the stage that folds the
// values of groups of individuals in order while the threads compute them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/arrays.h"
#include "base/genotypes.h"
#include "engine/fold.h"
#include "engine/lanes.h"
#include "engine/tables.h"
#include "engine/workers.h"

// The missing pattern of the observed genotypes, the only part of
// SavedGenotypes the simulation uses: one bit per individual, copy and
// locus, set where the allele is missing, and the number of alleles that are
// not missing in every copy.
struct MissingPattern {
  std::vector<uint64_t> Bits;  // individual, copy: MissingWords() words
  std::vector<int> Observed;   // individual, copy
};

// Words of one copy's row of missing bits.
inline std::size_t MissingWords() { return NUMLOCI > 0 ? (static_cast<std::size_t>(NUMLOCI) + 63) / 64 : 0; }

inline const uint64_t* MissingRow(const MissingPattern& m, int i, int copy) {
  return m.Bits.data() + (static_cast<std::size_t>(i) * LINES + copy) * MissingWords();
}

// Records the missing pattern of the recoded genotypes (the arrays sized by
// the run pipeline).
void SaveMissingPattern(const GenotypeTable& Genotypes, MissingPattern& m);
inline void SaveMissingPattern(const int* Genotypes, MissingPattern& m) {
  SaveMissingPattern(GenotypeTable::Over(const_cast<int*>(Genotypes)), m);
}

// The shape of the scan's chains, fixed by the run parameters once they are
// read. It is computed once (AllocateScanWork), so that no stage derives it
// again.
struct ScanShape {
  bool phased = true;  // PHASED is not 0
  int loci = 0;        // NUMLOCI, 0 when not positive
  // Chains per individual: phased data, one per copy (LINES); unphased
  // data, one chain for both copies.
  int copies = 1;
  // Rows of values per individual and locus that a group mean adds: phased,
  // one per copy; unphased, the two posteriors of copy 1 in population 0.
  int valueRows = 1;
  int reps = 0;  // MCREPS, 0 when not positive
};
ScanShape ShapeOfRun();

// Everything the scan reads, owned by the run pipeline.
struct ScanModel {
  const IndividualRecord* Individual = nullptr;
  const double *Q = nullptr, *R = nullptr, *P = nullptr, *MapDistances = nullptr, *PhaseInfo = nullptr;
  const int *PhaseModel = nullptr, *NumAlleles = nullptr;
  // The recoded genotypes: one byte per allele (CompactGenotypes) or, in the
  // general layout, one int (Genotypes).
  const int* Genotypes = nullptr;
  const uint8_t* CompactGenotypes = nullptr;
  const MissingPattern* Missing = nullptr;
};

// The genotypes of a model, in either layout.
inline void SetModelGenotypes(ScanModel& m, const GenotypeTable& g) {
  m.Genotypes = g.General;
  m.CompactGenotypes = g.IsCompact() ? g.Compact.data() : nullptr;
}
inline void SetModelGenotypes(ScanModel& m, const std::vector<int>& g) { m.Genotypes = g.data(); }

// A batch of observed alleles reads the model's layout; UseObservedRow
// points row `slot` of chain c at copy `copy` of individual i.
inline void UseModelGenotypes(LaneBatch& b, const ScanModel& m) {
  b.compact = m.CompactGenotypes != nullptr;
  b.missingCode = b.compact ? kCompactMissing : MISSING;
}
inline void UseObservedRow(LaneBatch& b, int slot, int c, const ScanModel& m, int i, int copy) {
  if (m.CompactGenotypes != nullptr)
    b.compactGenotypes[slot][c] = m.CompactGenotypes + GenoIndex(i, copy, 0);
  else
    b.genotypes[slot][c] = m.Genotypes + GenoIndex(i, copy, 0);
}

// Chain c of an observed batch belongs to individual i: its proportions,
// phase information and carry-over chances.
inline void UseChainIndividual(LaneBatch& b, int c, const ScanModel& m, int i, const double* carry) {
  b.chainCarry[c] = carry;
  b.chainPhi[c] = m.PhaseInfo + PhaseIndex(i, 0);
  b.chainQ0[c] = m.Q[QIndex(i, 0)];
  b.chainQ1[c] = m.Q[QIndex(i, 1)];
}

// The model of the arrays of a run (any record that holds them under their
// names: the program's, a tool's, a test's).
template <class Arrays>
ScanModel ModelOf(const Arrays& a) {
  ScanModel m;
  m.Individual = a.Individual.data();
  m.Q = a.Q.data();
  m.R = a.R.data();
  m.P = a.P.data();
  m.MapDistances = a.MapDistances.data();
  m.PhaseInfo = a.PhaseInfo.data();
  m.PhaseModel = a.PhaseModel.data();
  SetModelGenotypes(m, a.Genotypes);
  m.NumAlleles = a.NumAlleles.data();
  m.Missing = &a.Missing;
  return m;
}

// Chains of one batch of the observed scan, where each chain has the model
// of its own individual.
constexpr int kObservedChains = 32;

// The buffers one worker thread uses: the batches of one task and their
// scratch, the replicate values of one segment of loci, an individual's
// setup, and the carry-over chances of the chains of an observed batch.
struct WorkerBuffers {
  std::vector<LaneBatch> batches;     // BootstrapBatches()
  std::vector<double> scratch;        // one LaneScratchDoubles(NUMLOCI, kMaxVectors, ...) per batch
  std::vector<double> segmentValues;  // replicate values of one segment: locus of the segment, replicate
  std::vector<double> carry;          // locus
  std::vector<int32_t> draw0, draw1;  // locus
  std::vector<double> carryRows;      // chain, locus
};

// The work of the scan: the pool and its gate, the tables of the run, the
// buffers of every worker, and the slots of the individuals (or groups of
// them) a stage has in flight.
struct ScanWork {
  ScanShape Shape;
  WorkerPool* Pool = nullptr;
  Gate Waits;
  std::vector<WorkerBuffers> Workers;
  // Emission factors and the allele draws of the simulation.
  DrawTables Tables;
  // The slots (laid out by each stage's SlotLayout).
  std::vector<double> Slots;
  // Single-precision running sums of the group means: replicate, group,
  // locus.
  std::vector<float> Sums;
};

// How a stage uses the slots: `slots` slots of `doubles` values each; the
// individuals of one slot (`group`) and the replicates handled at once
// (`block`, extreme values).
struct SlotLayout {
  int slots = 1;
  std::size_t doubles = 0;
  int group = 1;
  int block = 1;
};
SlotLayout BootstrapLayout(const ScanWork& w);
SlotLayout ObservedLayout(const ScanWork& w);
SlotLayout ExtremesLayout(const ScanWork& w);

// Batches of the bootstrap for one copy of one individual: its MCREPS
// replicates, at most kMaxChains in each.
int BootstrapBatches();

// Sizes every buffer of the scan for `workers` worker threads from the run
// parameters; false when one cannot be allocated.
bool AllocateScanWork(ScanWork& w, int workers);

// Builds the factor and allele tables from the loaded estimates.
void PrepareScanTables(ScanWork& w, const double* P, const int* NumAlleles);

// Per locus, 1 when some individual of the group (by phenotype) has an
// observed allele at some locus of the locus's linkage group, else 0.
std::vector<char> InformedLoci(const ScanModel& m, int phenotype);

// The loci informed for the cases, the controls and either group (the last
// two only in a case-control run).
struct InformedGroups {
  std::vector<char> cases, controls, pair;
};
InformedGroups InformedOf(const ScanModel& m, bool caseControl);

// The individuals of a group, in ascending order.
std::vector<int> GroupMembers(const IndividualRecord* Individual, int phenotype);

// True when the HMM leaves individual i out (USEPOPINFO on and its PopFlag
// set): its locus values stay 0.
bool SkippedByHmm(const IndividualRecord* Individual, int i);

// Values of rnd that one simulation of individual i takes: one per copy and
// locus for the ancestry, one more wherever the allele is not missing; and
// those taken by the copies before `copy`.
uint64_t DrawsPerSimulation(const ScanModel& m, int i);
uint64_t DrawsBeforeCopy(const ScanModel& m, int i, int copy);

// One individual's chance of carrying the ancestry over from the locus
// before, for every locus (one exp per locus), and the thresholds of the
// ancestry draws of its simulation after population 0 and after population
// 1 at the locus before (entry 0: the draw from its admixture proportion).
void SetUpIndividual(const ScanModel& m, int i, double* carry, int32_t* draw0, int32_t* draw1);
// The carry-over chances alone.
void CarryOver(const ScanModel& m, int i, double* carry);

// The vectors a batch of `chains` chains takes.
inline int VectorsFor(int chains) { return (chains + kLaneWidth - 1) / kLaneWidth; }

// Makes `b` a batch of `chains` simulated chains of individual i, with the
// model and the ancestry thresholds of its setup and `scratch` for its
// passes; the states of the random source and the outputs are left to the
// caller.
void SimulatedBatch(LaneBatch& b, const ScanWork& w, const ScanModel& m, int i, const double* carry,
                    const int32_t* draw0, const int32_t* draw1, int chains, double* scratch);

// Prints "Zero likelihood! \n\n" and a line naming individual i (counted
// from 0 here, from 1 in the message) and ends the run: no state explains
// its alleles at some locus.
[[noreturn]] void ZeroLikelihood(int i);
