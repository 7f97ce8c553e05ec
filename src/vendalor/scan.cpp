#include "vendalor/scan.h"

#include "vendalor/hmm.h"

// Runs the HMM for every member of the group, then averages the posterior
// probability of descent from population 0 over the members' copies at every
// locus. Skipped members still count in the group size.
void GetGenomeValues(int phenotype, double* series, const IndividualRecord* Individual, double* LocusAncestry,
                     const double* R, const double* MapDistances, double* ForwardProbs, double* BackwardProbs,
                     double* CondProbs, double* ScaleFactors, const double* PhaseInfo, const double* P, const double* Q,
                     const int* Genotypes, const int* PhaseModel) {
  int n = 0;
  for (int i = 0; i < NUMINDS; ++i) {
    if (Individual[i].Phenotype != phenotype) continue;
    MyHMM(i, Individual, LocusAncestry, R, MapDistances, ForwardProbs, BackwardProbs, CondProbs, ScaleFactors,
          PhaseInfo, P, Q, Genotypes, PhaseModel);
    ++n;
  }
  for (int j = 0; j < NUMLOCI; ++j) {
    float sum = 0.0f;
    for (int i = 0; i < NUMINDS; ++i) {
      if (Individual[i].Phenotype != phenotype) continue;
      if (PHASED != 0) {
        for (int h = 0; h < LINES; ++h) sum = static_cast<float>(sum + LocusAncestry[PhasedAncestryIndex(i, h, j, 0)]);
      } else {
        // Copy 1 (the second listed allele) descends from population 0,
        // whatever the state of copy 0.
        for (int k = 0; k < MAXPOPS; ++k)
          sum = static_cast<float>(sum + LocusAncestry[UnphasedAncestryIndex(i, 0, j, k)]);
      }
    }
    const int copies = PHASED != 0 ? n * LINES : n;
    series[j] = static_cast<double>(sum) / copies;
  }
}
