// The trait and covariates of each individual, from the phenotype and
// covariate tables or from the data file's phenotype column.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "assoc/assoc.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ends the program, so callers use the parsed number right after the check without an error path
// of their own.
[[noreturn]] void NotANumber(const ValueTable& t, std::size_t r, std::size_t col, const char* what) {
  std::fprintf(stderr,
               "vendalor-assoc: line %d of \"%s\" has \"%s\" as %s \"%s\" of sample \"%s\"; expected a number, or NA "
               "for a missing value.\n",
               t.lines[r], t.file.c_str(), t.values[r][col].c_str(), what, t.names[col].c_str(), t.ids[r].c_str());
  std::exit(1);
}

}  // namespace

// Works in two passes: the table's rows are first gathered by individual while the possible
// codings are tested, then each individual gets a value or is counted under the reason it has
// none. row[r] is the individual's index for table row r, negative for a row to skip.
Trait TraitFromTable(const ValueTable& t, std::size_t col, const std::vector<int>& row, int inds, TraitType type) {
  Trait trait;
  trait.name = t.names[col];
  std::vector<double> raw(static_cast<std::size_t>(inds), kNaN);
  std::vector<char> listed(static_cast<std::size_t>(inds), 0), na(static_cast<std::size_t>(inds), 0);
  bool zeroOne = true, oneTwo = true, any = false;
  for (std::size_t r = 0; r < t.ids.size(); ++r) {
    const int i = row[r];
    if (i < 0) continue;
    listed[static_cast<std::size_t>(i)] = 1;
    const std::string& token = t.values[r][col];
    if (MissingToken(token)) {
      na[static_cast<std::size_t>(i)] = 1;
      continue;
    }
    double x = 0;
    if (!ParseNumber(token, x)) NotANumber(t, r, col, "the trait");
    raw[static_cast<std::size_t>(i)] = x;
    // Whether -9 is a missing code or a real value depends on the trait's type, which is known
    // only after the loop, so it stays in raw but has no say in the coding.
    if (x == -9) continue;
    any = true;
    zeroOne = zeroOne && (x == 0 || x == 1);
    oneTwo = oneTwo && (x == 1 || x == 2);
  }
  // Both flags start true, so without `any` a column holding nothing but NA and -9 would pass for
  // binary under Auto.
  trait.binary = type == TraitType::Binary || (type == TraitType::Auto && any && (zeroOne || oneTwo));
  // Reached only when the caller asked for Binary. The scan names the first value outside -9, 0
  // and 1: for 0, 1, 2 that is the 2.
  if (trait.binary && !zeroOne && !oneTwo) {
    for (std::size_t r = 0; r < t.ids.size(); ++r) {
      double x = 0;
      if (row[r] >= 0 && ParseNumber(t.values[r][col], x) && x != -9 && x != 0 && x != 1) {
        std::fprintf(stderr,
                     "vendalor-assoc: line %d of \"%s\" gives the binary trait \"%s\" the value %s; expected 0 "
                     "(control) or 1 (case), or 1 and 2 throughout, with -9 or NA for a missing value.\n",
                     t.lines[r], t.file.c_str(), trait.name.c_str(), t.values[r][col].c_str());
        std::exit(1);
      }
    }
  }
  // A column of 1s alone fits both codings and is read as 0/1, so all are cases; a 2 with no 0
  // selects 1/2.
  trait.plinkCoding = trait.binary && !zeroOne;
  trait.value.assign(static_cast<std::size_t>(inds), kNaN);
  for (int i = 0; i < inds; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    if (!listed[s]) {
      ++trait.notListed;
      continue;
    }
    if (na[s]) {
      ++trait.missingNA;
      continue;
    }
    const double x = raw[s];
    if (trait.binary) {
      if (x == -9) {
        ++trait.missingCode;
        continue;
      }
      // Under 1/2 coding, 1 becomes 0 (control) and 2 becomes 1 (case).
      trait.value[s] = trait.plinkCoding ? x - 1 : x;
    } else {
      // In a quantitative trait -9 is kept as a value and merely counted.
      if (x == -9) ++trait.minusNine;
      trait.value[s] = x;
    }
  }
  return trait;
}

Trait TraitFromData(const IndividualRecord* Individual, int inds) {
  Trait trait;
  trait.name = "PHENOTYPE";
  trait.binary = true;
  trait.value.assign(static_cast<std::size_t>(inds), kNaN);
  for (int i = 0; i < inds; ++i) {
    const int p = Individual[i].Phenotype;
    // Other codes leave the value NaN and are counted.
    if (p == 0 || p == 1)
      trait.value[static_cast<std::size_t>(i)] = p;
    else
      ++trait.otherBinary;
  }
  return trait;
}

// The result is indexed by individual, then by position in `cols`, not by table column.
// Individuals without a row and missing tokens keep NaN.
std::vector<std::vector<double>> CovariatesFromTable(const ValueTable& t, const std::vector<std::size_t>& cols,
                                                     const std::vector<int>& row, int inds) {
  std::vector<std::vector<double>> values(static_cast<std::size_t>(inds), std::vector<double>(cols.size(), kNaN));
  for (std::size_t r = 0; r < t.ids.size(); ++r) {
    if (row[r] < 0) continue;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const std::string& token = t.values[r][cols[c]];
      if (MissingToken(token)) continue;
      double x = 0;
      if (!ParseNumber(token, x)) NotANumber(t, r, cols[c], "the covariate");
      values[static_cast<std::size_t>(row[r])][c] = x;
    }
  }
  return values;
}
