#include "vendalor/extremes.h"

#include <cstdio>

#include "vendalor/bootstrap.h"
#include "vendalor/progress.h"
#include "vendalor/scan.h"
#include "vendalor/stats.h"

double GenomeMean(const double* series) {
  double sum = 0.0;
  for (int j = 0; j < NUMLOCI; ++j) sum += series[j];
  return sum / NUMLOCI;
}

void RunExtremeReplicates(const ExtremeArrays& a) {
  const bool caseControl = WHICHTEST == 2;
  std::printf("Generating distribution of extreme values ... \n");
  std::fflush(stdout);
  ProgressBegin("Extreme-value replicates", "replicates", EXTREMES);
  for (int r = 0; r < EXTREMES; ++r) {
    for (int i = 0; i < NUMINDS; ++i) {
      int phen = a.Individual[i].Phenotype;
      if (phen == 1 || (phen == 0 && caseControl))
        SimulateData(i, a.Q, a.R, a.P, a.Genotypes, a.SavedGenotypes, a.SimAncestry, a.MapDistances, a.Individual,
                     a.NumAlleles);
    }
    GetGenomeValues(1, a.CaseAncestry, a.Individual, a.LocusAncestry, a.R, a.MapDistances, a.ForwardProbs,
                    a.BackwardProbs, a.CondProbs, a.ScaleFactors, a.PhaseInfo, a.P, a.Q, a.Genotypes, a.PhaseModel);
    if (caseControl)
      GetGenomeValues(0, a.ControlAncestry, a.Individual, a.LocusAncestry, a.R, a.MapDistances, a.ForwardProbs,
                      a.BackwardProbs, a.CondProbs, a.ScaleFactors, a.PhaseInfo, a.P, a.Q, a.Genotypes,
                      a.PhaseModel);
    double caseMean = GenomeMean(a.CaseAncestry);
    GetTest1(a.CaseTest, caseMean, a.CaseAncestry, a.CaseBootVar);
    a.CaseExtremes[r] = FindAbsMax(a.CaseTest, NUMLOCI);
    if (caseControl) {
      double controlMean = GenomeMean(a.ControlAncestry);
      GetTest2(a.CaseControlTest, caseMean, controlMean, a.CaseAncestry, a.ControlAncestry, a.CaseBootVar,
               a.ControlBootVar);
      a.CaseControlExtremes[r] = FindAbsMax(a.CaseControlTest, NUMLOCI);
    }
    ProgressUpdate(r + 1);
  }
  ProgressEnd();
}
