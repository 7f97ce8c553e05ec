// Model state initialization: recoding, starting ancestry, population
// information, phase information of the unphased model.
#pragma once

#include "base/arrays.h"
#include "base/genotypes.h"

void Initialization(GenotypeTable& Genotypes, IndividualRecord* Individual, int* Translation, int* NumAlleles,
                    int* SimAncestry, double* PhaseInfo);
// The same on genotypes of the general layout.
inline void Initialization(int* Genotypes, IndividualRecord* Individual, int* Translation, int* NumAlleles,
                           int* SimAncestry, double* PhaseInfo) {
  GenotypeTable table = GenotypeTable::Over(Genotypes);
  Initialization(table, Individual, Translation, NumAlleles, SimAncestry, PhaseInfo);
}
void InitializeZ(const GenotypeTable& Genotypes, int* SimAncestry);
void InitFromGeogPop(const GenotypeTable& Genotypes, const IndividualRecord* Individual, int* SimAncestry, int report);
void CheckPopPriors(IndividualRecord* Individual);
