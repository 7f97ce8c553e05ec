// The plain simulation of one individual's genotypes from the model (test
// and benchmark reference only; the program draws the same values through
// the batch engine).
#pragma once

#include "base/arrays.h"

// New ancestry and genotypes for every copy of individual i from the model,
// drawn from the random source in the order of the model: copy by copy and
// locus by locus, the ancestry draw, then the allele draw unless the
// observed allele is missing. The bootstrap itself draws the same values
// through the batch engine, many simulations at once.
void SimulateData(int i, const double* Q, const double* R, const double* P, int* Genotypes, const int* SavedGenotypes,
                  int* SimAncestry, const double* MapDistances, const IndividualRecord* Individual,
                  const int* NumAlleles);
