// The parametric bootstrap: genotype simulation and null variances.
#pragma once

#include "vendalor/scanwork.h"

// New ancestry and genotypes for every copy of individual i from the model,
// drawn from the random source in the order of the model: copy by copy and
// locus by locus, the ancestry draw, then the allele draw unless the
// observed allele is missing. The bootstrap itself draws the same values
// through SimulateChains, many simulations at once.
void SimulateData(int i, const double* Q, const double* R, const double* P, int* Genotypes,
                  const int* SavedGenotypes, int* SimAncestry, const double* MapDistances,
                  const IndividualRecord* Individual, const int* NumAlleles);

// The per-locus variance of the group's mean ancestry, from MCREPS replicates
// of every member; adds into `series`, which holds 0 when the stage starts.
// The random source ends where MCREPS simulations of every member, one
// member after the other, leave it.
void GetGenomeMoments(int phenotype, double* series, const ScanModel& m, ScanWork& w);
