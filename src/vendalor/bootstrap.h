// The parametric bootstrap: genotype simulation and null variances.
#pragma once

#include "vendalor/arrays.h"

// New ancestry and genotypes for every copy of individual i from the model.
void SimulateData(int i, const double* Q, const double* R, const double* P, int* Genotypes,
                  const int* SavedGenotypes, int* SimAncestry, const double* MapDistances,
                  const IndividualRecord* Individual, const int* NumAlleles);

// The per-locus variance of the group's mean ancestry, from MCREPS replicates
// of every member; adds into `series`.
void GetGenomeMoments(int phenotype, double* series, const IndividualRecord* Individual, int* SimAncestry,
                      double* LocusAncestry, const double* R, const double* MapDistances, double* ForwardProbs,
                      double* BackwardProbs, double* CondProbs, double* ScaleFactors, const double* PhaseInfo,
                      const double* P, const double* Q, int* Genotypes, const int* SavedGenotypes,
                      const int* PhaseModel, double* RepValues, double* IndBootMean, double* IndBootVar,
                      const int* NumAlleles);
