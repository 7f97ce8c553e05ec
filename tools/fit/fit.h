// vendalor-fit: the estimates a scan needs (admixture proportions, allele
// frequencies of both ancestral populations, the jump rate r), fitted from
// the genotypes of the data file and written as the clustering result file
// that the program converts and loads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class WorkerPool;

// The genotypes of a run after allele recoding, with what the fit needs of
// the data file beside them. Built from the program's own readers.
struct FitData {
  int numInds = 0;
  int numLoci = 0;
  int lines = 2;
  int missing = -9;            // the recoded missing value
  std::vector<int> Genotypes;  // individual, copy, locus: allele index or `missing`
  // The same in single bytes (missing -1), for the HMM's passes, when every
  // locus has at most 127 alleles (else empty); see CompactGenotypes.
  std::vector<int8_t> ByteGenotypes;
  std::vector<int> NumAlleles;   // per locus
  std::vector<int> AlleleStart;  // per locus: offset of its alleles in the frequency arrays
  std::vector<int> Translation;  // offset + allele index: allele code as written
  std::vector<double> MapDistances;
  std::vector<double> PhaseInfo;  // individual, locus
  std::vector<int> PhaseModel;    // per individual: 1 independent phase, 0 Markov phase
  bool phased = true;
  std::vector<std::string> Labels, MarkerNames;
  std::vector<int> Population;  // population code, 0 without POPDATA
  std::vector<int> Observed;    // per individual: observed allele copies
  std::vector<int> ObservedAtLocus;
  std::vector<int8_t> Fixed;   // per individual: 1 when its q is fixed by its population code
  std::vector<double> FixedQ;  // the fixed value (1 for code 2, 0 for code 1)
  int totalAlleles = 0;        // sum of NumAlleles
  // Frequencies from the reference individuals alone: the admixed
  // individuals then inform q only.
  bool referenceFrequencies = false;
  // In the linkage refit, the weight of an admixed copy (q strictly between
  // 0 and 1) in the allele counts of the frequencies, against 1 for a
  // reference copy: below 1 it shrinks the frequencies towards the
  // references' and leaves the scanned individuals' chance departures of
  // ancestry less to pull on. Without references it has no effect.
  double admixedWeight = 1.0;
};

// Fills FitData::ByteGenotypes from the genotypes (missing as -1), or leaves
// it empty where a locus has more alleles than a byte holds.
void CompactGenotypes(FitData& d);

inline std::size_t FitGenoIndex(const FitData& d, int i, int copy, int locus) {
  return (static_cast<std::size_t>(i) * d.lines + copy) * d.numLoci + locus;
}

// The two-population model: Q[i] is the share of ancestry of individual i
// from cluster 1; P1 and P2 the allele frequencies of the clusters, laid out
// by FitData::AlleleStart.
struct FitModel {
  std::vector<double> Q, P1, P2;
};

// The frequency-model fit to convergence.
struct EmSettings {
  double tolerance = 1e-4;  // stop when a cycle raises the log-likelihood by less
  int maxCycles = 2000;     // accelerated cycles (three Newton sweeps each)
  bool verbose = false;     // progress line on standard error
};
struct EmResult {
  double logLikelihood = 0;
  int cycles = 0;
  int passes = 0;  // passes over the genotypes: two per Newton sweep
  bool converged = false;
};

// The smallest frequency an observed allele keeps at a locus with `alleles`
// alleles: a frequency of 0 would make the scan's likelihood 0.
double FrequencyFloor(int alleles);

// Frequencies of one locus and cluster from its expected allele counts,
// kept at least FrequencyFloor away from 0; without any expected copy the
// previous frequencies stay.
void FrequenciesFromCounts(const double* counts, const double* previous, double* out, int alleles);

// Sets population codes 2 and 1 as fixed q = 1 and q = 0 (only when the data
// file has a population column). Returns the number of each in `ones`,
// `twos`.
void MarkReferences(FitData& d, bool usePopulations, int& ones, int& twos);

// A deterministic start: with references, q = 0.5 for the others and the
// frequencies of the reference groups; without, q spread over (0.2, 0.8) by
// a fixed sequence and the frequencies that follow from it. The same for any
// pool.
void StartModel(const FitData& d, FitModel& m, bool supervised, WorkerPool* pool = nullptr);

// One EM pass: from m (whose log-likelihood it returns) to out. Loci are
// split into a fixed number of blocks, whatever the number of threads, and
// every sum runs in a fixed order, so the result does not depend on them.
double EmPass(const FitData& d, const FitModel& m, FitModel& out, WorkerPool* pool);

// The log-likelihood of the frequency model.
double FrequencyLogLikelihood(const FitData& d, const FitModel& m, WorkerPool* pool);

// The fit to convergence: sweeps of block Newton steps (every free q a
// one-dimensional step given the frequencies, then every biallelic locus a
// two-dimensional step on its first allele's frequencies in both clusters
// given the new q, and every locus of more alleles an EM step), accelerated
// by squared extrapolation over the sweeps. m is the start and the result;
// the q of the individuals marked Fixed stay as they are. Frequencies stay
// within [FrequencyFloor, 1 - FrequencyFloor]. Individuals are cut into
// blocks and loci into tiles by their numbers alone, and every sum runs in a
// fixed order, so the result does not depend on the number of threads.
EmResult FitFrequencyModel(const FitData& d, FitModel& m, const EmSettings& s, WorkerPool* pool);

// Swaps the two clusters (q into 1 - q, P1 with P2).
void SwapClusters(FitModel& m);

// The estimates exactly as the result file carries them: q to 6 decimals;
// per locus and cluster, frequencies in millionths whose texts, read back in
// single precision and summed in single precision, give exactly 1.
struct WrittenModel {
  std::vector<int64_t> QMicro;
  std::vector<int64_t> P1Micro, P2Micro;
};
void RoundForWriting(const FitData& d, const FitModel& m, WrittenModel& w);
// The model the scan will load from the written values.
void ModelFromWritten(const FitData& d, const WrittenModel& w, FitModel& m);

// The log-likelihood of the linkage model (the program's HMM along the
// markers) for one individual, given the jump rate r.
double IndividualHmmLogLikelihood(const FitData& d, const FitModel& m, int i, double r);
// Summed over the individuals; those with q = 0 or 1 have one ancestry and
// add the same for every r, so they are left out.
double HmmLogLikelihood(const FitData& d, const FitModel& m, double r, WorkerPool* pool);

struct RateResult {
  double r = 0;
  double low = 0, high = 0;  // approximate 95% interval; 0, 0 when not available
  double logLikelihood = 0;
  int passes = 0;
  bool identifiable = true;  // false when no map distance is positive
};
// Maximum-likelihood r by a one-dimensional search on log r in
// [rMin, rMax]; the interval from the curvature of the log-likelihood in log r.
RateResult EstimateRate(const FitData& d, const FitModel& m, WorkerPool* pool, double rMin = 0.01,
                        double rMax = 1000.0);

// The share of individual i's genome (both copies, every locus) from
// cluster 1 expected under the linkage model given r: the posterior
// ancestry of the scan's HMM for phased copies, averaged over the loci.
double PosteriorAncestryShare(const FitData& d, const FitModel& m, int i, double r);

// The fit of q and the frequencies under the linkage model (the scan's HMM
// given r) for phased data, by EM: each cycle runs the forward and backward
// recursions over every copy, sets each free q to the individual's posterior
// share of ancestry from cluster 1 and each locus's frequencies to the
// posterior-weighted allele counts of each cluster. A locus's ancestry is
// then read mostly from its neighbours, so its frequencies do not take up the
// chance departure of the sample's ancestry at that locus as the frequency
// model's do. m is the start and the result.
struct LinkageResult {
  int cycles = 0;
  double logLikelihood = 0;  // of the model before the last cycle
};
// The cycles the tool runs: the posteriors settle after a few (the
// frequencies move by less than 1e-3 after the third on typical data).
constexpr int kLinkageCycles = 3;
// The tool's admixed weight (--admixed-weight): on simulated samples of 300
// to 1000 cases with 60 to 200 references per population it puts the
// standard deviation of the scan's cases-only statistic at null loci
// within 0.86 to 1.01 (weight 1: 0.75 to 0.88).
constexpr double kAdmixedWeight = 0.5;
LinkageResult FitLinkageModel(const FitData& d, FitModel& m, double r, int cycles, double tolerance, WorkerPool* pool);

// Text of a value held in millionths, fixed notation ("0.012500").
std::string FitMicroText(int64_t micro);

// The result file: the layout the program's converter accepts.
std::string ResultFileText(const FitData& d, const WrittenModel& w, double r, const std::string& title);
// Per individual and per allele, tab-separated with a header.
std::string IndividualTable(const FitData& d, const WrittenModel& w, bool labels, bool populations);
std::string FrequencyTable(const FitData& d, const WrittenModel& w);

// Writes each (path, text) under a temporary name beside its path, then
// renames all over their paths; empty on success, else the reason (and no
// file of the set replaced).
std::string WriteFileSet(const std::vector<std::pair<std::string, std::string>>& files);
