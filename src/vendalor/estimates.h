// The estimates loader.
#pragma once

#include <string>

#include "base/arrays.h"

// Loads the jump rate, admixture proportions and allele frequencies, and
// writes the dump "debugdatain".
void ReadParameters(const std::string& filename, const int* NumAlleles, double* Q, double* R, double* P,
                    const IndividualRecord* Individual);
