// The simulator of admixed case-control samples: the model of the program
// (two ancestral populations, a jump process of ancestry along each
// chromosome copy, alleles drawn from the ancestry's frequencies) plus an
// ancestry risk model for the cases. It writes a complete working directory
// for a run: "mainparams", "extraparams", the data file, the clustering
// result file (data file name + "_f") and a truth file; or, for the whole
// path through vendalor-import, the same sample as a VCF file with a genetic
// map, a phenotype file, a population file and the truth file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// Everything the simulation and the files it writes depend on.
struct SimOptions {
  int cases = 200;
  int controls = 200;
  int loci = 200;
  int groups = 4;               // linkage groups; loci are shared out as evenly as possible
  double groupLength = 1.0;     // Morgans per linkage group
  double jumpRate = 6.0;        // r, per Morgan
  double meanAdmixture = 0.2;   // mean proportion of ancestry from population index 0
  double concentration = 10.0;  // a + b of the Beta of the admixture proportions
  double riskRatio = 2.5;       // per copy from riskPop at a risk locus
  std::vector<int> riskLoci;    // 0-based; empty means the middle locus of the first group
  int riskPop = 0;
  int alleles = 2;           // alleles per locus, 2 to 4
  double informative = 0.5;  // share of strongly informative markers
  int phased = 1;            // 1: rows in copy order; 0: the two alleles in random order
  int phaseInfo = 0;         // unphased only: a row of true phase per individual
  int markovPhase = 0;       // unphased only: the phase model the run uses
  double missingRate = 0.0;  // share of missing genotypes
  int mcreps = 100;
  int extremes = 0;
  int whichtest = 2;
  int randomize = 0;      // RANDOMIZE of the run (0: repeatable)
  int referenceSize = 0;  // > 0: frequencies estimated from this many individuals per population
  int referenceInds = 0;  // reference individuals per population in the data file, after the
                          // controls: code 2 all from population index 0, code 1 all from index 1
  uint64_t seed = 1;
  std::string folder = "simdata";
  std::string dataFile = "genotypes";
  std::string outFile = "output";
  std::string commandLine;  // shown in a comment of "mainparams" when not empty
  std::string vcfFile;      // not empty: write the inputs of vendalor-import (a VCF of this name)
                            // instead of a working directory
  // A quantitative trait beside the sample (trait.tsv, trait_covariates.tsv):
  // traitEffect per copy from riskPop at the risk loci, plus the covariate
  // (a standard normal) times traitCovariate, plus the admixture proportion
  // from riskPop times traitAncestry, plus standard normal noise.
  bool trait = false;
  double traitEffect = 0.5, traitCovariate = 1.0, traitAncestry = 0.0;
};

// The longest names the run can form its file names from (64-character
// buffers with the longest suffixes "_ests" and "_test_ctr").
constexpr std::size_t kMaxDataFileName = 58;
constexpr std::size_t kMaxOutFileName = 54;

// Allele frequencies are held in millionths, exactly as written.
constexpr int64_t kMillion = 1000000;

// A simulated sample, in data-file order: cases first, then controls.
struct SimSample {
  int numInds = 0;
  int numLoci = 0;
  // Per locus.
  std::vector<std::string> MarkerNames;
  std::vector<int64_t> DistanceMicro;  // millionths of a Morgan; -1 Morgan (-kMillion) starts a group
  std::vector<int> Group;              // linkage group, from 1
  std::vector<int64_t> PositionMicro;  // from the first marker of the group
  std::vector<char> RiskLocus;
  // Locus, population, allele: true frequencies in millionths (alleles per locus).
  std::vector<int64_t> TrueFreqs;
  // Per individual.
  std::vector<std::string> Label;
  std::vector<int> Phenotype;   // -9 for a reference individual: in no scan group
  std::vector<int> Population;  // population code of the data file
  std::vector<int64_t> QMicro;  // proportion from population index 0, millionths
  // What the result file, the truth file and the trait take from the rows,
  // however the sample is held. Per individual: its missing genotypes and
  // its copies from riskPop at the risk loci. Per locus: its missing
  // genotypes, and for the cases and the controls (locus, group 0 / 1) the
  // copies from population index 0 and all copies.
  std::vector<int> MissingOfInd, RiskCopies, MissingAt;
  std::vector<int64_t> FromZero, GroupCopies;
  // Individual, row, locus: allele codes 1..k as written (MISSING -9), and the
  // true ancestry (population index) of the copy written in that row; empty
  // when the sample was written as it was drawn (SimulateWorkingDirectory).
  std::vector<int8_t> Rows;
  std::vector<int8_t> RowAncestry;
  // Individual, locus: 1 when the rows hold copy 1 first (unphased layout).
  std::vector<char> Swapped;
  // Locus, population, allele (in first-appearance order): the estimates the
  // result file carries, in millionths, and the allele codes in that order.
  std::vector<int> NumAlleles;
  std::vector<int> AlleleOrder;   // locus, index: allele code
  std::vector<int64_t> EstFreqs;  // locus, population, index
  int caseAttempts = 0;           // individuals drawn to find the cases
};

// Index of a row entry: individual, row (0 or 1), locus.
inline std::size_t RowIndex(const SimSample& s, int i, int row, int locus) {
  return (static_cast<std::size_t>(i) * 2 + row) * s.numLoci + locus;
}
// Index of a frequency: locus, population, allele slot (4 slots per locus).
constexpr int kAlleleSlots = 4;
inline std::size_t FreqIndex(int locus, int pop, int allele) {
  return (static_cast<std::size_t>(locus) * 2 + pop) * kAlleleSlots + allele;
}

// The random source of the simulator: a 64-bit Mersenne Twister, whose
// sequence the language fixes, with distributions of its own so that a seed
// gives the same sample with every standard library.
double Uniform01(std::mt19937_64& engine);
double StandardNormal(std::mt19937_64& engine);
double GammaDraw(std::mt19937_64& engine, double shape);
double BetaDraw(std::mt19937_64& engine, double a, double b);

// Text of the first problem with the options, or empty when they are usable.
std::string CheckSimOptions(const SimOptions& options);

// Draws the whole sample. The options must have passed CheckSimOptions.
// Returns an empty text, or the reason the cases could not be drawn.
std::string SimulateSample(const SimOptions& options, SimSample& sample);

// Rounds weights to millionths summing to one million; entries with positive
// weight stay at least 1. Then shifts millionths between entries until the
// frequencies, read back as single-precision values and summed in order in
// single precision, give exactly 1: the test the estimates loader applies.
std::vector<int64_t> FrequenciesInMillionths(const std::vector<double>& weights);

// True when the texts "%.6f" of the values, read as single-precision values,
// sum in order in single precision to exactly 1.
bool SumsToOneInSinglePrecision(const std::vector<int64_t>& micro);

// Fixed-notation text of a value held in millionths ("-1.000000", "0.012500").
std::string MicroText(int64_t micro);

// Writes the five files into options.folder (created if needed). Returns an
// empty text, or what went wrong.
std::string WriteWorkingDirectory(const SimOptions& options, const SimSample& sample);

// The files beside the VCF: the genetic map (a table of chromosome,
// base-pair position and centimorgans), the phenotypes and the population
// codes (sample ID and value per line).
extern const char* const kSimMapFile;
extern const char* const kSimPhenotypeFile;
extern const char* const kSimPopulationFile;

// Base pairs per millionth of a Morgan on the simulated chromosomes: 1 cM
// per Mb. A marker at map position x lies at base pair 1 + x * this.
constexpr int64_t kBasePairsPerMicroMorgan = 100;
// The longest linkage group the VCF can hold with positions below 2^31.
constexpr double kMaxVcfGroupMorgans = 20.0;

// Writes the sample as the inputs of vendalor-import into options.folder:
// the VCF options.vcfFile (phased "0|1" or unphased "0/1" calls in the rows'
// order, "./." for a missing genotype; one chromosome per linkage group,
// sample IDs the labels), the genetic map with a point at every marker, the
// phenotype and population files, and the truth file. Returns an empty text,
// or what went wrong.
std::string WriteImportInputs(const SimOptions& options, const SimSample& sample);

// Writes `text` as the whole of folder/name. Returns an empty text, or what
// went wrong.
std::string WriteFile(const std::filesystem::path& folder, const std::string& name, const std::string& text);

// Creates `folder` (and its parents) when needed; a message saying why it
// cannot be had, or "" when it is a folder.
std::string MakeFolder(const std::string& folder);

// The truth file: per locus its place on the map, the true share of copies
// from population index 0 among the cases and among the controls, and
// whether it is a risk locus.
std::string TruthFile(const SimSample& sample);

// The quantitative trait and its covariate, one line per individual (sample
// ID, value) under a header, from their own random source (the seed and a
// fixed offset), so that the sample itself is the same with or without them.
void TraitFiles(const SimOptions& o, const SimSample& s, std::string& trait, std::string& covariates);

// Writes trait.tsv and trait_covariates.tsv into the folder when o.trait is
// set; "" or what went wrong.
std::string WriteTraitFiles(const SimOptions& o, const SimSample& s);

// SimulateSample, then WriteWorkingDirectory.
std::string MakeWorkingDirectory(const SimOptions& options);

// The same files, with the data file written individual by individual as
// the sample is drawn, so that memory does not grow with individuals times
// loci; `sample` keeps all but the rows. The data file waits under a
// temporary name until it is complete; a sample that cannot be drawn leaves
// no file and no folder behind.
std::string SimulateWorkingDirectory(const SimOptions& options, SimSample& sample);
