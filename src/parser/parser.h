// The clustering-output converter: name + "_f" into the estimates file
// name + "_ests".
#pragma once

#include <string>
#include <vector>

// What the converter read from the result file, so that the loader can tell
// whether it belongs to the data file: the result of another data set (or of
// an earlier version of this one) would pair loci and alleles with the wrong
// frequencies.
struct ResultContents {
  std::string Name;    // the result file, name + "_f"
  int TableLines = 0;  // lines of its table of individuals
  // Per locus (allele block) in file order, the first token of each allele
  // line: the allele code.
  std::vector<std::vector<std::string>> AlleleCodes;
};

// Returns what it read when the conversion is complete; ends the process
// with status 1 on any failure.
ResultContents parsePlovenOut(const std::string& name);
