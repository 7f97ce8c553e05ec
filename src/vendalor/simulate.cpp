// The plain simulation of one individual, draw by draw: the reference that
// the batch engine's simulated chains are tied to, bit for bit (engine twin:
// SimulatedAlleles in engine/lanes_alleles.h; tied by
// SimulatedBatchTest.EveryChainAsSimulateDataAndMyHMM in lanes_test.cpp and
// by the bootstrap and extreme-value tests against scan_reference.h). Only
// the tests and the benchmark link it.
#include "vendalor/simulate.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "base/kill.h"
#include "params/params.h"
#include "ran/ran.h"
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
