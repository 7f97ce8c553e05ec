// Extreme-value replicates: the null distribution of the genome-wide extreme
// statistic.
#pragma once

#include "vendalor/scanwork.h"

// What the replicates read and overwrite; every pointer belongs to the run.
struct ExtremeArrays {
  const ScanModel *Model;
  ScanWork *Work;
  double *CaseAncestry, *ControlAncestry, *CaseTest, *CaseControlTest;
  const double *CaseBootVar, *ControlBootVar;
  double *CaseExtremes, *CaseControlExtremes;
  // Loci with an observed allele in their linkage group among the cases, and
  // among the cases or the controls (InformedLoci).
  const char *CaseInformed, *PairInformed;
};

// Runs EXTREMES replicates and fills CaseExtremes (and CaseControlExtremes in
// case-control runs); the genome means are recomputed in every replicate.
// Several replicates are simulated and scanned at once, each individual's
// draws taken from where the replicates one after the other put them.
void RunExtremeReplicates(const ExtremeArrays &a);
