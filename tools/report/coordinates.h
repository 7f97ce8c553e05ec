// Real coordinates of the loci from the marker table "markers.tsv" that
// vendalor-import writes beside the data file: the full marker name, the
// chromosome, the base-pair position and the map position in cM.
#pragma once

#include <string>
#include <vector>

struct Coordinates {
  bool present = false;
  std::string path;
  std::vector<std::string> fullName, chrom;
  std::vector<long long> bp;
  std::vector<double> cm;
  bool haveBp = false;  // every locus has a base-pair position (1 or more)
};

enum class MarkerTableStatus {
  Absent,     // no such file
  Read,       // read and matched, locus by locus, to the data file
  Unchecked,  // read, but the data file gives no marker names to check it by; left unused
  Refused,    // malformed, or not the table of this data file
};

// Reads the marker table `path`, which must hold one row for each of the
// `numLoci` loci, found by its locus number, whose short name is the name
// that the data file `dataFile` gives that locus (`dataNames`; empty when the
// data file gives none). `message` says what was wrong (naming both files
// when they do not match) or why the table was left unused.
MarkerTableStatus ReadMarkerTable(const std::string& path, const std::string& dataFile,
                                  const std::vector<std::string>& dataNames, int numLoci, Coordinates& coords,
                                  std::string& message);
