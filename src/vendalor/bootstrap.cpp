#include "vendalor/bootstrap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "ran/ran.h"
#include "vendalor/driver.h"
#include "vendalor/hmm.h"

namespace {

// An allele of locus j for a copy of ancestry a, from one uniform draw u:
// allele 0 exactly when the biallelic draw Binomial(1, 1 - P[j][a][0]) would
// give 0, otherwise the first allele b >= 1 whose cumulative frequency
// P[j][a][1] + ... + P[j][a][b] exceeds u. Never an allele the locus lacks,
// and never one of frequency 0.
int DrawAllele(int j, int a, const double* P, const int* NumAlleles) {
  const double u = rnd();
  const double* freq = P + PIndex(j, a, 0);
  if (!(u < 1.0 - freq[0])) return 0;
  const int alleles = std::min(NumAlleles[j], MAXALLELES);
  double cumulative = 0.0;
  for (int b = 1; b < alleles; ++b) {
    cumulative += freq[b];
    if (u < cumulative) return b;
  }
  // Rounding left u above the last cumulative frequency.
  for (int b = alleles - 1; b >= 1; --b)
    if (freq[b] > 0) return b;
  return 0;
}

// The simulation draws the ancestry of every copy from two populations.
void RequireTwoPopulations() {
  if (MAXPOPS < 2) {
    std::printf(
        "The parametric bootstrap simulates ancestry from two ancestral populations, but MAXPOPS is %d. Set "
        "MAXPOPS to 2.\n",
        MAXPOPS);
    Kill();
  }
}

// RepValues: locus, copy (phased only), replicate.
std::size_t RepIndex(int locus, int copy, int rep) {
  const std::size_t copies = PHASED != 0 ? static_cast<std::size_t>(LINES) : 1;
  return (static_cast<std::size_t>(locus) * copies + copy) * MCREPS + rep;
}

// IndBootMean, IndBootVar: individual, copy (phased only), locus.
std::size_t BootIndex(int i, int copy, int locus) {
  const std::size_t copies = PHASED != 0 ? static_cast<std::size_t>(LINES) : 1;
  return (static_cast<std::size_t>(i) * copies + copy) * NUMLOCI + locus;
}

// The value the group mean averages: the posterior probability that the copy
// (unphased: copy 1) descends from population 0.
double LocusValue(const double* LocusAncestry, int i, int copy, int j) {
  if (PHASED != 0) return LocusAncestry[PhasedAncestryIndex(i, copy, j, 0)];
  double value = 0.0;
  for (int k = 0; k < MAXPOPS; ++k) value += LocusAncestry[UnphasedAncestryIndex(i, 0, j, k)];
  return value;
}

}  // namespace

// Every individual is simulated from its admixture proportions through the
// jump process, whatever its population code: for a code-1 or code-2
// individual the estimates hold Q = (0, 1) or (1, 0), so its ancestry comes
// out constant, exactly as the HMM scores it.
void SimulateData(int i, const double* Q, const double* R, const double* P, int* Genotypes, const int* SavedGenotypes,
                  int* SimAncestry, const double* MapDistances, const IndividualRecord* Individual,
                  const int* NumAlleles) {
  (void)Individual;
  RequireTwoPopulations();
  for (int h = 0; h < LINES; ++h) {
    for (int j = 0; j < NUMLOCI; ++j) {
      const std::size_t at = GenoIndex(i, h, j);
      const double p = j == 0 ? Q[QIndex(i, 1)] : Kernel(j, i, 1, SimAncestry[at - 1], Q, R, MapDistances);
      const int a = Binomial(1, p);
      SimAncestry[at] = a;
      Genotypes[at] = SavedGenotypes[at] == MISSING ? MISSING : DrawAllele(j, a, P, NumAlleles);
    }
  }
}

void GetGenomeMoments(int phenotype, double* series, const IndividualRecord* Individual, int* SimAncestry,
                      double* LocusAncestry, const double* R, const double* MapDistances, double* ForwardProbs,
                      double* BackwardProbs, double* CondProbs, double* ScaleFactors, const double* PhaseInfo,
                      const double* P, const double* Q, int* Genotypes, const int* SavedGenotypes,
                      const int* PhaseModel, double* RepValues, double* IndBootMean, double* IndBootVar,
                      const int* NumAlleles) {
  const int copies = PHASED != 0 ? LINES : 1;
  int n = 0;
  for (int i = 0; i < NUMINDS; ++i)
    if (Individual[i].Phenotype == phenotype) ++n;

  int counter = 0;
  for (int i = 0; i < NUMINDS; ++i) {
    if (Individual[i].Phenotype != phenotype) continue;
    if (++counter == 10) {
      std::printf("%d ", i);
      counter = 0;
    }
    for (int r = 0; r < MCREPS; ++r) {
      SimulateData(i, Q, R, P, Genotypes, SavedGenotypes, SimAncestry, MapDistances, Individual, NumAlleles);
      MyHMM(i, Individual, LocusAncestry, R, MapDistances, ForwardProbs, BackwardProbs, CondProbs, ScaleFactors,
            PhaseInfo, P, Q, Genotypes, PhaseModel);
      for (int j = 0; j < NUMLOCI; ++j)
        for (int h = 0; h < copies; ++h) RepValues[RepIndex(j, h, r)] = LocusValue(LocusAncestry, i, h, j);
    }
    for (int j = 0; j < NUMLOCI; ++j) {
      for (int h = 0; h < copies; ++h) {
        double sum = 0.0;
        for (int r = 0; r < MCREPS; ++r) sum += RepValues[RepIndex(j, h, r)];
        const double mean = sum / MCREPS;
        IndBootMean[BootIndex(i, h, j)] = mean;
        double s1 = 0.0, s2 = 0.0;
        for (int r = 0; r < MCREPS; ++r) {
          const double d = RepValues[RepIndex(j, h, r)] - mean;
          s1 += d;
          s2 += std::pow(d, 2.0);
        }
        IndBootVar[BootIndex(i, h, j)] = (s2 - std::pow(s1, 2.0) / MCREPS) / (MCREPS - 1);
      }
    }
  }

  // The variance of the average of N independent locus values.
  const int N = PHASED != 0 ? n * LINES : n;
  for (int j = 0; j < NUMLOCI; ++j) {
    for (int i = 0; i < NUMINDS; ++i) {
      if (Individual[i].Phenotype != phenotype) continue;
      for (int h = 0; h < copies; ++h) series[j] += IndBootVar[BootIndex(i, h, j)];
    }
    series[j] = series[j] / std::pow(static_cast<double>(N), 2.0);
  }
}
