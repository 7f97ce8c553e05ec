// The per-individual locus ancestry HMM.
#pragma once

#include "base/arrays.h"

// Probability of population k at locus j given population m at locus j - 1.
double Kernel(int j, int i, int k, int m, const double* Q, const double* R, const double* MapDistances);

void MyForward(const double* PhaseInfo, const int* PhaseModel, int i, double* ForwardProbs, const int* Genotypes,
               const double* MapDistances, const double* P, const double* Q, const double* R, double* ScaleFactors);
void MyBackward(const double* PhaseInfo, const int* PhaseModel, int i, double* BackwardProbs, const int* Genotypes,
                const double* MapDistances, const double* P, const double* Q, const double* R,
                const double* ScaleFactors);
void MyConditional(const double* ForwardProbs, const double* BackwardProbs, double* CondProbs);

// Posterior ancestry of individual i at every locus into its block of
// LocusAncestry (skipped when USEPOPINFO is on and its PopFlag is set).
void MyHMM(int i, const IndividualRecord* Individual, double* LocusAncestry, const double* R,
           const double* MapDistances, double* ForwardProbs, double* BackwardProbs, double* CondProbs,
           double* ScaleFactors, const double* PhaseInfo, const double* P, const double* Q, const int* Genotypes,
           const int* PhaseModel);
