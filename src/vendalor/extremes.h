// Extreme-value replicates: the null distribution of the genome-wide extreme
// statistic.
#pragma once

#include "vendalor/arrays.h"

// What one replicate reads and overwrites; every pointer belongs to the run.
struct ExtremeArrays {
  const IndividualRecord* Individual;
  const double *Q, *R, *P, *MapDistances, *PhaseInfo;
  const int *PhaseModel, *SavedGenotypes, *NumAlleles;
  int *Genotypes, *SimAncestry;
  double *LocusAncestry, *ForwardProbs, *BackwardProbs, *CondProbs, *ScaleFactors;
  double *CaseAncestry, *ControlAncestry, *CaseTest, *CaseControlTest;
  const double *CaseBootVar, *ControlBootVar;
  double *CaseExtremes, *CaseControlExtremes;
};

// Runs EXTREMES replicates and fills CaseExtremes (and CaseControlExtremes in
// case-control runs); the genome means are recomputed in every replicate.
void RunExtremeReplicates(const ExtremeArrays& a);

// The plain mean of a series over all loci, summed in locus order.
double GenomeMean(const double* series);
