// Fuzzing harness: runs the program on one fuzzed input file in the role of
// one of its inputs, in a private folder that holds a small valid set of the
// other inputs.
//
//   fuzz_harness TARGET INPUT
//
// TARGET is one of
//   params     INPUT is the main parameter file; after a line "=====" it may
//              go on with the extra parameter file and, after another such
//              line, with command-line words, one per line.
//   data       INPUT is the genotype data file; when it holds a line "=====",
//              the part before it is the main parameter file (so that the
//              layout switches vary with the data), the part after it the
//              data file and, after a second such line, the result file that
//              fits that data.
//   result     INPUT is the clustering result file (DATAFILE + "_f").
//   estimates  INPUT is the estimates file, loaded directly by
//              ReadParameters for a fixed sample (a run always rewrites that
//              file from the result file first).
//
// The run's own stops (the fatal exit, the converter's status-1 stops) are
// normal outcomes: the harness returns whatever status the run ends with.
// Only crashes, sanitizer reports and hangs are findings.
//
// The harness also stands in for a small machine (fuzz_common.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "fuzz_common.h"
#include "params/params.h"
#include "vendalor/estimates.h"
#include "vendalor/pipeline.h"

namespace {

// The valid inputs around the fuzzed one: six individuals (three cases,
// three controls) at five linked loci with two alleles each, labels,
// population codes, phenotypes, marker names and map distances.
const char* const kMainParams =
    "#define INFILE       data\n"
    "#define OUTFILE      out\n"
    "#define NUMINDS      6\n"
    "#define NUMLOCI      5\n"
    "#define PLOIDY       2\n"
    "#define MISSING      -9\n"
    "#define ONEROWPERIND 0\n"
    "#define LABEL        1\n"
    "#define POPDATA      1\n"
    "#define POPFLAG      0\n"
    "#define PHENOTYPE    1\n"
    "#define EXTRACOLS    0\n"
    "#define MARKERNAMES  1\n"
    "#define MAPDISTANCES 1\n"
    "#define PHASEINFO    0\n"
    "#define PHASED       1\n"
    "#define MAXPOPS      2\n"
    "#define LINKAGE      1\n";

// Read after the main file: a small workload, repeatable draws.
const char* const kExtraParams =
    "#define WHICHTEST 2\n"
    "#define MCREPS    3\n"
    "#define EXTREMES  2\n"
    "#define RANDOMIZE 0\n";

const char* const kData =
    "k1 k2 k3 k4 k5\n"
    "-1 10.0 7.0 13.0 9.0\n"
    "r1 3 1 3 -9 1 2 3\n"
    "r1 3 1 2 3 1 2 1\n"
    "r2 3 0 2 3 3 2 3\n"
    "r2 3 0 3 1 3 4 3\n"
    "r3 3 1 2 1 3 4 3\n"
    "r3 3 1 2 3 3 2 1\n"
    "r4 3 0 3 1 3 2 3\n"
    "r4 3 0 2 3 1 2 3\n"
    "r5 3 1 2 1 3 2 1\n"
    "r5 3 1 2 3 3 2 1\n"
    "r6 3 0 2 1 3 2 3\n"
    "r6 3 0 2 3 3 2 1\n";

// Allele frequencies listed in the order of first appearance in kData.
const char* const kResult =
    "Run parameters:\n"
    "   6 individuals\n"
    "   5 loci\n"
    "   2 populations assumed\n"
    "\n"
    "Mean value of r   = 0.0500\n"
    "\n"
    "Inferred ancestry of individuals:\n"
    "      (%Miss)   Pop:  Inferred clusters\n"
    "  1      (10)    3 :  0.331 0.669 \n"
    "  2      (0)    3 :  0.594 0.406 \n"
    "  3      (0)    1 :  0.514 0.486 \n"
    "  4      (0)    3 :  0.374 0.626 \n"
    "  5      (0)    2 :  0.327 0.673 \n"
    "  6      (0)    3 :  0.573 0.427 \n"
    "\n"
    "\n"
    "Estimated Allele Frequencies in each cluster\n"
    "\n"
    "Locus 1 : k1 \n2 alleles\n0.0% missing data\n   3   0.280 0.036 \n   2   0.720 0.964 \n\n"
    "Locus 2 : k2 \n2 alleles\n8.3% missing data\n   3   0.520 0.783 \n   1   0.480 0.217 \n\n"
    "Locus 3 : k3 \n2 alleles\n0.0% missing data\n   1   0.194 0.403 \n   3   0.806 0.597 \n\n"
    "Locus 4 : k4 \n2 alleles\n0.0% missing data\n   2   0.859 0.939 \n   4   0.141 0.061 \n\n"
    "Locus 5 : k5 \n2 alleles\n0.0% missing data\n   3   0.219 0.559 \n   1   0.781 0.441 \n\n";

// Appended to the fuzzed command line: the later option wins, so a fuzzed
// MCREPS or EXTREMES (a huge but legal workload) cannot make a run look like
// a hang, while the fuzzed values are still read and checked.
const char* const kWorkloadWords[] = {"-R", "3", "-X", "2"};

int RunWithWords(const std::vector<std::string>& words) {
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage.assign(1, "vendalor");
  storage.insert(storage.end(), words.begin(), words.end());
  for (const char* w : kWorkloadWords) storage.emplace_back(w);
  argv.clear();
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return RunVendalor(static_cast<int>(storage.size()), argv.data());
}

// The loader on a fixed sample: six individuals, two of them flagged with
// USEPOPINFO on, and five loci with 2, 3, 0, 1 and 2 alleles (23 entries).
int LoadEstimates() {
  PresetValues();
  NUMINDS = 6;
  NUMLOCI = 5;
  MAXPOPS = 2;
  MAXALLELES = 3;
  USEPOPINFO = 1;
  std::vector<int> NumAlleles = {2, 3, 0, 1, 2};
  std::vector<IndividualRecord> Individual(NUMINDS);
  Individual[1].PopFlag = 1;
  Individual[4].PopFlag = 1;
  std::vector<double> Q(static_cast<std::size_t>(NUMINDS) * MAXPOPS), R(NUMINDS),
      P(static_cast<std::size_t>(NUMLOCI) * MAXPOPS * MAXALLELES);
  ReadParameters("data_ests", NumAlleles.data(), Q.data(), R.data(), P.data(), Individual.data());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_harness params|data|result|estimates INPUT\n");
    return 2;
  }
  const std::string target = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz_harness: cannot read %s\n", argv[2]);
    return 2;
  }
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (target != "params" && target != "data" && target != "result" && target != "estimates") {
    std::fprintf(stderr, "fuzz_harness: unknown target %s\n", target.c_str());
    return 2;
  }

  if (!EnterFolder()) {
    std::fprintf(stderr, "fuzz_harness: cannot make a private folder\n");
    return 2;
  }
  std::string mainParams = kMainParams, extraParams = kExtraParams, data = kData, result = kResult;
  std::vector<std::string> words;
  const std::vector<std::string> parts = Sections(input);
  if (target == "params") {
    mainParams = parts[0];
    if (parts.size() > 1) extraParams = parts[1];
    if (parts.size() > 2) words = Words(parts[2]);
  } else if (target == "data") {
    if (parts.size() > 1) {
      mainParams = parts[0];
      data = parts[1];
      if (parts.size() > 2) result = parts[2];
    } else {
      data = input;
    }
  } else if (target == "result") {
    result = input;
  }
  bool written = WriteFile("mainparams", mainParams) && WriteFile("extraparams", extraParams) &&
                 WriteFile("data", data) && WriteFile("data_f", result);
  if (target == "estimates") written = written && WriteFile("data_ests", input);
  if (!written) {
    std::fprintf(stderr, "fuzz_harness: cannot write the inputs\n");
    return 2;
  }

  if (target == "estimates") return LoadEstimates();
  return RunWithWords(words);
}
