// Genotype data input: the data file reader, its diagnostics, allele recoding.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/arrays.h"
#include "base/genotypes.h"

// The data stream being read.
extern std::FILE* INPUT;

// How the data file is read and its alleles recoded: on `threads` threads,
// the file mapped and cut into chunks of about `chunkBytes` bytes (0: the
// default size), or with `streamOnly` as one stream by the plain token
// reader. The arrays filled and the messages printed are the same whichever
// way it is read.
struct DataReading {
  int threads = 1;
  std::size_t chunkBytes = 0;
  bool streamOnly = false;
};
void SetDataReading(const DataReading& how);
const DataReading& DataReadingSetting();

// Reads the data file into the caller's zero-filled arrays; returns only when
// the data were read without error (otherwise diagnostics and Kill). The
// genotypes hold the codes of the file until CountAlleles recodes them.
void ReadInputFile(const std::string& filename, GenotypeTable& Genotypes, double* MapDistances,
                   std::string* MarkerNames, IndividualRecord* Individual, double* PhaseInfo, int* NonPolyAlleles,
                   std::string* NonPolyNames);
// The same into genotypes of the general layout.
inline void ReadInputFile(const std::string& filename, int* Genotypes, double* MapDistances, std::string* MarkerNames,
                          IndividualRecord* Individual, double* PhaseInfo, int* NonPolyAlleles,
                          std::string* NonPolyNames) {
  GenotypeTable table = GenotypeTable::Over(Genotypes);
  ReadInputFile(filename, table, MapDistances, MarkerNames, Individual, PhaseInfo, NonPolyAlleles, NonPolyNames);
}

// Opens the data file as INPUT, or stops the run.
void OpenData(const std::string& filename);

// Integer form check of one data token (digits and minus signs only); prints
// the warning for individual `ind` and locus `loc` (both from 0) and returns 0
// when the token fails, else returns 1.
int CheckIfValidInt(const std::string& token, int ind, int loc);

// Real form check of one phase token (digits, minus signs, at most one
// point); prints the warning and returns 0 when it fails, else returns 1.
int CheckIfValidDouble(const std::string& token, int ind, int loc);

// Warns that the value named `name` differs between the rows of individual
// `ind` (from 0).
void Mismatch(int ind, const char* name);

// Reports that the data ran out while reading individual `ind` (from 0; -1
// for the rows before the individuals), explains the layout and stops.
[[noreturn]] void WarnEOF(int ind);

// Warns that the data file holds more than the parameters describe.
void ExtraData();

// Explains the expected layout and tabulates the entries on each line of the
// data file.
void CountLineLens();

// Echoes the first four and the last two individuals as read.
void PrintSomeData(const GenotypeTable& Genotypes, const IndividualRecord* Individual, std::FILE* stream);
inline void PrintSomeData(const int* Genotypes, const IndividualRecord* Individual, std::FILE* stream) {
  PrintSomeData(GenotypeTable::Over(const_cast<int*>(Genotypes)), Individual, stream);
}

// The largest number of distinct non-missing codes at any locus; prints the
// per-locus summary line.
int FindMaxAlleles(const GenotypeTable& Genotypes);
inline int FindMaxAlleles(const int* Genotypes) {
  return FindMaxAlleles(GenotypeTable::Over(const_cast<int*>(Genotypes)));
}

// Replaces allele codes by per-locus indices, fills NumAlleles and
// Translation, and sets MISSING to the recoded missing value. Genotypes of
// the compact layout whose GeneralStore was allocated (a locus of more than
// kCompactAlleles alleles) move into it and leave the compact bytes.
void CountAlleles(GenotypeTable& Genotypes, int* NumAlleles, int* Translation);
inline void CountAlleles(int* Genotypes, int* NumAlleles, int* Translation) {
  GenotypeTable table = GenotypeTable::Over(Genotypes);
  CountAlleles(table, NumAlleles, Translation);
}
