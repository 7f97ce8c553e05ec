// Genome ancestry values: the group mean posterior ancestry per locus.
#pragma once

#include "vendalor/arrays.h"

void GetGenomeValues(int phenotype, double* series, const IndividualRecord* Individual, double* LocusAncestry,
                     const double* R, const double* MapDistances, double* ForwardProbs, double* BackwardProbs,
                     double* CondProbs, double* ScaleFactors, const double* PhaseInfo, const double* P,
                     const double* Q, const int* Genotypes, const int* PhaseModel);
