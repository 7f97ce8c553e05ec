// The locus ancestry HMM of two populations over many independent chains at
// once: the chains of a batch go through the forward and backward passes
// together, four to a vector, so that the arithmetic of several chains is one
// instruction. Every chain sees exactly the operations, in exactly the order
// and precision, that MyHMM applies to one individual (hmm.cpp), so every
// posterior is the same to the last bit. Simulated chains draw their alleles
// locus by locus inside the forward pass, exactly as SimulateData
// (simulate.cpp) draws them. Both plain recursions live in the test-only
// reference library; lanes_test.cpp ties every chain to them bit for bit.
//
// The passes keep little in memory: the forward pass keeps its values only at
// the start of every segment of loci (and, for simulated chains, a bit per
// drawn allele), and the backward pass goes through the segments from the
// last, computing each segment's forward values again from its start. So the
// work of a batch stays in the processor's caches whatever the number of
// loci; a genome short enough is kept whole and not computed twice.
#pragma once

#include <cstddef>
#include <cstdint>

// Chains in one vector, and vectors in the largest batch.
constexpr int kLaneWidth = 4;
constexpr int kMaxVectors = 32;
constexpr int kMaxChains = kLaneWidth * kMaxVectors;
// Loci of a segment of the backward pass, at most.
constexpr int kMaxSegment = 256;

// How the allele of a simulated copy follows from the integer u of its draw
// (the value u / 32768): allele 0 unless u < notZero; then the first allele
// b = 1 .. count whose threshold (thresholds[first + b - 1]) is above u, and
// when none is, `fallback`.
struct AlleleRule {
  int32_t notZero = 0;
  int32_t first = 0;
  int32_t count = 0;
  int32_t fallback = 0;
};

// What the alleles of every individual are scored and drawn with: the
// emission factors in single precision (locus, population, code: code 0 a
// missing allele, code g + 1 allele g; `codes` codes), the allele rules
// (locus, population), and for a locus of at most two alleles the one
// threshold that decides the draw: allele 1 exactly when u < allele1 (-1 at
// a locus of more alleles).
struct SimTables {
  const float* factors = nullptr;
  int codes = 1;
  const AlleleRule* rules = nullptr;
  const int32_t* thresholds = nullptr;
  const int32_t* allele1 = nullptr;
};

// One batch: `chains` chains (at most kMaxChains) in `vectors` vectors. A
// chain is one copy of one individual (phased data: two states per locus)
// or one individual (unphased diploid data: the state pairs (k, l) in the
// order 00, 01, 10, 11).
struct LaneBatch {
  bool phased = true;
  int loci = 0;
  int chains = 0;
  int vectors = 0;
  // Unphased: true for the independent-phase model, false for the
  // Markov-phase model.
  bool independent = true;

  // The model of one individual for every chain: the chance e of carrying
  // the ancestry over from the locus before (entry 0 unused), the phase
  // weights (unphased) and the admixture proportions.
  const double* carry = nullptr;
  const double* phi = nullptr;
  double q0 = 0, q1 = 0;
  // Or (perChain) each chain's own.
  bool perChain = false;
  const double* chainCarry[kMaxChains] = {};
  const double* chainPhi[kMaxChains] = {};
  double chainQ0[kMaxChains] = {}, chainQ1[kMaxChains] = {};

  const SimTables* tables = nullptr;
  // Observed alleles: the genotype row of the chain's copy (unphased: of
  // copies 0 and 1), along the loci, with `missingCode` for a missing one;
  // one int per allele, or (compact) one byte.
  bool simulated = false;
  bool compact = false;
  const int* genotypes[2][kMaxChains] = {};
  const uint8_t* compactGenotypes[2][kMaxChains] = {};
  int missingCode = 0;
  // Simulated alleles of one individual: every chain draws its copy
  // (unphased: copies 0 and 1) from its own state of the random source,
  // positioned where the copy's draws begin; at each locus the ancestry
  // against draw0 or draw1 after population 0 or 1 at the locus before
  // (locus 0: draw0 alone), then the allele unless the copy's bit in
  // `missing` is set.
  uint32_t states[2][kMaxChains] = {};
  const int32_t* draw0 = nullptr;
  const int32_t* draw1 = nullptr;
  const uint64_t* missing[2] = {};

  // Where the posteriors of chain c at locus j go: phased, that of
  // population 0 to out[c][(j - outLocus) * outStride]; unphased, those of
  // the pairs (0, 0) and (1, 0) to out[c] and out1[c], or, when out1 is null,
  // their sum (the locus value of the bootstrap) to out[c].
  double* out[kMaxChains] = {};
  double* out1[kMaxChains] = {};
  // Unphased, instead (when pairs[0] is set): the posteriors of all four
  // pairs, in the order 00, 01, 10, 11, to pairs[c][(j - outLocus) * 4 + x].
  double* pairs[kMaxChains] = {};
  std::ptrdiff_t outStride = 1;
  int outLocus = 0;

  // Room for LaneScratchDoubles(loci, vectors, codes) doubles.
  double* scratch = nullptr;
};

// Doubles of scratch a batch of `vectors` vectors needs; `codes` when the
// simulation may draw at a locus of other than two alleles (SimTables'
// allele1 -1 somewhere), and a batch of observed alleles never needs them.
std::size_t LaneScratchDoubles(int loci, int vectors, bool codes);

// Whether a sample of at most `alleles` alleles per locus needs the codes.
inline bool LaneCodesNeeded(int alleles) { return alleles != 2; }

// Whether the 256-bit instructions are used where the processor has them (the
// default). Either way every result is the same; the tests run both.
void UseWideVectors(bool use);

// The batch in one go; true when at some locus no state explains some
// chain's alleles (the posterior total is not above 0: MyConditional's
// "Zero likelihood!").
bool LanePosteriors(LaneBatch& batch);

// Or step by step: LaneStep(batch, -1) runs the forward pass, then
// LaneStep(batch, s) the backward pass over segment s, for s from
// LaneSegments(batch) - 1 down to 0, writing the posteriors of that
// segment's loci (LaneSegmentLoci). The outputs may change between steps.
// Each step returns true once some chain has met zero likelihood.
// The segments depend only on the number of loci and the phasing, so that
// batches of any size step through the same segments.
int LaneSegments(const LaneBatch& batch);
void LaneSegmentLoci(const LaneBatch& batch, int segment, int& first, int& end);
bool LaneStep(LaneBatch& batch, int segment);

// The bootstrap variance of four rows of replicate values at once:
// replicate r of row q is x[q * rowStride + r]. With m the mean, d = x - m,
// S1 = sum d and S2 = sum d^2, (S2 - S1^2 / reps) / (reps - 1); every sum of
// a row runs over its replicates in order, in double precision. (A square is
// the product d * d, into which optimised builds turn pow(d, 2.0).)
void RowVariances(const double* x, int reps, std::ptrdiff_t rowStride, double variance[4]);
