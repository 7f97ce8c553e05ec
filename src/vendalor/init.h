// Model state initialization: recoding, starting ancestry, population
// information, phase information of the unphased model.
#pragma once

#include "base/arrays.h"

void Initialization(int* Genotypes, IndividualRecord* Individual, int* Translation, int* NumAlleles, int* SimAncestry,
                    double* PhaseInfo);
void InitializeZ(const int* Genotypes, int* SimAncestry);
void InitFromGeogPop(const int* Genotypes, const IndividualRecord* Individual, int* SimAncestry, int report);
void CheckPopPriors(IndividualRecord* Individual);
