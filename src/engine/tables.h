// The tables the batch chains score and draw alleles with, built once from
// the estimates of two populations.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/lanes.h"

// Emission factors in single precision (locus, population, code) and the
// allele draws of the simulation (locus, population), with the view the
// batches read (see SimTables). The arrays are sized by the caller:
// Factors loci x 2 x Codes, Rules and Allele1 loci x 2, Thresholds
// loci x 2 x the most alleles of a locus.
struct DrawTables {
  std::vector<float> Factors;
  int Codes = 1;
  std::vector<AlleleRule> Rules;
  std::vector<int32_t> Thresholds, Allele1;
  SimTables View;
};

// Codes of the emission factors for loci of at most `maxAlleles` alleles:
// one for a missing allele, one per allele.
inline int TableCodes(int maxAlleles) { return maxAlleles >= 0 ? maxAlleles + 1 : 1; }

// The smallest integer t with k < t exactly when k / 32768 < x, for every k
// of a draw: the comparison rnd() < x done on the integer of the draw.
int32_t DrawThreshold(double x);

// Fills the tables of `loci` loci from the frequencies P (locus, population,
// allele: 2 populations, `maxAlleles` alleles) and the allele counts.
void BuildDrawTables(DrawTables& w, const double* P, const int* NumAlleles, int loci, int maxAlleles);
