// The estimates loader.
#pragma once

#include <string>

#include "base/arrays.h"
#include "parser/parser.h"

// Loads the jump rate, admixture proportions and allele frequencies, and
// writes the dump "debugdatain". Given what the converter read (`source`)
// and the allele codes of the data (`Translation`), it first stops the run
// when the result file does not belong to the data file; without them
// nothing is compared.
void ReadParameters(const std::string& filename, const int* NumAlleles, double* Q, double* R, double* P,
                    const IndividualRecord* Individual, const ResultContents* source = nullptr,
                    const int* Translation = nullptr);

// Stops the run through Kill at the first difference between the result
// file and the data file: the number of individuals, of loci, and per locus
// the number of alleles and their codes in index order.
void CheckResultMatchesData(const ResultContents& source, const int* NumAlleles, const int* Translation);
