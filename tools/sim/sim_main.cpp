// vendalor-sim: writes a simulated working directory for a run.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "sim/sim.h"
#include "vendalor/driver.h"

namespace {

// The defaults shown come from a freshly built SimOptions, so the text follows a change to most
// initializers in sim.h. A few defaults are typed into the text itself and must be edited by hand:
// those of --whichtest, --reference, --risk-locus and the three trait options.
void PrintUsage() {
  const SimOptions d;
  // The arguments after the text fill its placeholders strictly by position, so a new option with
  // a shown default needs its argument inserted at the matching place in the list. The seed is
  // cast because %llu expects unsigned long long, which uint64_t need not be on every platform.
  std::printf(
      "Usage: vendalor-sim [options]\n"
      "\n"
      "Writes a working directory for a run of vendalor: \"mainparams\", \"extraparams\",\n"
      "the genotype data file, the clustering result file (data file name + \"_f\")\n"
      "and \"truth.tsv\" (per locus: the true mean ancestry of cases and controls and\n"
      "the risk loci). Options take a value, as \"--name value\" or \"--name=value\".\n"
      "\n"
      "Sample and map\n"
      "  --cases N           cases (default %d)\n"
      "  --controls N        controls (default %d)\n"
      "  --loci N            markers (default %d)\n"
      "  --groups N          linkage groups, loci shared out evenly (default %d)\n"
      "  --length M          length of each linkage group in Morgans (default %g)\n"
      "  --r R               jump rate of the ancestry process per Morgan (default %g)\n"
      "  --admixture M       mean proportion of ancestry from population index 0 (default %g)\n"
      "  --concentration C   a + b of the Beta of the admixture proportions (default %g)\n"
      "  --alleles K         alleles per locus: 2, 3 or 4 (default %d)\n"
      "  --informative F     share of strongly informative markers (default %g)\n"
      "  --missing F         share of missing genotypes (default %g)\n"
      "Disease\n"
      "  --risk-ratio RR     risk factor per copy from the risk population at a risk locus (default %g)\n"
      "  --risk-locus L,...  risk loci, counted from 1 (default: the middle of the first group)\n"
      "  --risk-pop P        population index whose copies carry the risk: 0 or 1 (default %d)\n"
      "Layout and run\n"
      "  --phased 0|1        1: one row per copy; 0: the two alleles in random order (default %d)\n"
      "  --phaseinfo 0|1     unphased only: a row of (true) phase information per individual\n"
      "  --markovphase N     unphased only: MARKOVPHASE of the run (default %d)\n"
      "  --mcreps N          MCREPS (default %d)\n"
      "  --extremes N        EXTREMES (default %d)\n"
      "  --whichtest N       WHICHTEST (default 2, or 0 without controls)\n"
      "  --randomize 0|1     RANDOMIZE of the run (default %d: repeatable)\n"
      "  --reference N       estimates from a reference sample of N individuals per\n"
      "                      population instead of the true values (default 0: true values)\n"
      "  --reference-inds N  reference individuals per population after the controls, with\n"
      "                      population code 2 (all from index 0) and 1 (all from index 1)\n"
      "  --seed S            seed of the simulation (default %llu)\n"
      "Files\n"
      "  --folder DIR        folder to write, created if needed (default \"%s\")\n"
      "  --datafile NAME     genotype data file name (default \"%s\")\n"
      "  --outfile NAME      OUTFILE of the run (default \"%s\")\n"
      "  --vcf NAME          instead of the working directory, write the inputs of vendalor-import:\n"
      "                      the VCF file NAME (two alleles per marker; \"0|1\" calls, or \"0/1\"\n"
      "                      with --phased 0; \"./.\" missing), \"%s\" (chromosome,\n"
      "                      base-pair position, cM; 1 cM per Mb), \"%s\", \"%s\"\n"
      "                      and \"truth.tsv\"; the settings of the run (--markovphase, --mcreps,\n"
      "                      --extremes, --whichtest, --randomize, --reference, --datafile,\n"
      "                      --outfile) are then unused\n"
      "  --trait-effect B    also write a quantitative trait, \"trait.tsv\" (sample, trait),\n"
      "                      and its covariate, \"trait_covariates.tsv\": the trait is B per\n"
      "                      copy from --risk-pop at the risk loci (default 0.5), plus the\n"
      "                      covariate (a standard normal) times --trait-covariate (default 1),\n"
      "                      plus the admixture proportion from --risk-pop times\n"
      "                      --trait-ancestry (default 0), plus standard normal noise; any of\n"
      "                      the three options writes them (give --risk-ratio 1 for a sample\n"
      "                      not selected on the risk)\n"
      "  --help, -h          this text\n"
      "  --version           the version\n"
      "Errors go to standard error; the exit status is then 1.\n",
      d.cases, d.controls, d.loci, d.groups, d.groupLength, d.jumpRate, d.meanAdmixture, d.concentration, d.alleles,
      d.informative, d.missingRate, d.riskRatio, d.riskPop, d.phased, d.markovPhase, d.mcreps, d.extremes, d.randomize,
      static_cast<unsigned long long>(d.seed), d.folder.c_str(), d.dataFile.c_str(), d.outFile.c_str(), kSimMapFile,
      kSimPhenotypeFile, kSimPopulationFile);
}

// Accepts text only if the whole of it is one decimal integer that fits an int: "12x", "1.5" and
// an empty text all fail. On failure `out` keeps its earlier value.
bool ParseInt(const char* text, int& out) {
  // strtol sets errno on overflow but never clears it, so a leftover error from an earlier call
  // would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Where long has 64 bits, the range test catches a value such as 3000000000; where it has 32
  // bits, strtol reports that through errno instead. The lower bound is written as a subtraction
  // because 2147483648 itself does not fit a 32-bit long.
  if (end == text || *end != '\0' || errno != 0 || value < -2147483647L - 1 || value > 2147483647L) return false;
  out = static_cast<int>(value);
  return true;
}

// The same whole-text rule as ParseInt, for decimal or exponent notation such as "0.25" or "1e-3".
bool ParseReal(const char* text, double& out) {
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // strtod also reads "inf" and "nan" as numbers, and the isfinite test turns these down; a value
  // too large for a double is caught through errno.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// Reads the seed over the full unsigned 64-bit range, which ParseInt could not cover.
bool ParseSeed(const char* text, uint64_t& out) {
  errno = 0;
  char* end = nullptr;
  // strtoull takes a minus sign and wraps the result around, so without this test "-1" would
  // become the seed 18446744073709551615.
  if (text[0] == '-') return false;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0) return false;
  out = value;
  return true;
}

// "25" or "25,80": loci counted from 1, stored from 0.
bool ParseLoci(const char* text, std::vector<int>& out) {
  // Clearing first makes a repeated --risk-locus replace the earlier list rather than add to it.
  out.clear();
  std::string all(text);
  std::size_t start = 0;
  // The test is <= so that a trailing comma is still examined: after "25," start equals the
  // length, the last piece is empty, and ParseInt rejects it. With < the stray comma would pass
  // unnoticed.
  while (start <= all.size()) {
    // For "25,80" the first pass finds the comma at 2, reads "25" and stores 24, then moves start
    // to 3. The second pass finds no comma, reads "80" to the end, stores 79 and leaves the loop.
    std::size_t comma = all.find(',', start);
    std::string one = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int locus;
    if (!ParseInt(one.c_str(), locus)) return false;
    out.push_back(locus - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions o;
  bool whichtestGiven = false;
  std::string command = "vendalor-sim";
  // Help and version get a pass of their own, so they work anywhere on the line, even after an
  // option that would be refused. They also win when they stand where a value is expected, as in
  // "--folder --help".
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vendalor-sim %s\n", kVersionText);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) != 0) {
      std::fprintf(stderr, "vendalor-sim: unexpected argument \"%s\"; options begin with \"--\" (see --help).\n",
                   argv[i]);
      return 1;
    }
    std::string name = word, value;
    // Only the first "=" splits the word, so a value may itself contain one: "--folder=a=b" gives
    // the folder "a=b".
    std::size_t eq = word.find('=');
    if (eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
    } else if (i + 1 < argc) {
      // The next word is taken as the value whatever it looks like, which lets negative numbers
      // through; advancing i keeps the loop from reading it again as an option.
      value = argv[++i];
    } else {
      std::fprintf(stderr, "vendalor-sim: option %s needs a value (see --help).\n", name.c_str());
      return 1;
    }
    // Both spellings are recorded in the same form, so "--cases=50" and "--cases 50" leave the
    // same text. Values are not quoted.
    command += " " + name + " " + value;
    const char* v = value.c_str();
    bool ok = true;
    // Only the form of a number is judged in this chain; ranges are left to CheckSimOptions. Text
    // options leave ok true. The --whichtest branch also records that the option was given, and
    // each trait option switches the trait output on. When an option is repeated, the last value
    // stands.
    if (name == "--cases")
      ok = ParseInt(v, o.cases);
    else if (name == "--controls")
      ok = ParseInt(v, o.controls);
    else if (name == "--loci")
      ok = ParseInt(v, o.loci);
    else if (name == "--groups")
      ok = ParseInt(v, o.groups);
    else if (name == "--length")
      ok = ParseReal(v, o.groupLength);
    else if (name == "--r")
      ok = ParseReal(v, o.jumpRate);
    else if (name == "--admixture")
      ok = ParseReal(v, o.meanAdmixture);
    else if (name == "--concentration")
      ok = ParseReal(v, o.concentration);
    else if (name == "--alleles")
      ok = ParseInt(v, o.alleles);
    else if (name == "--informative")
      ok = ParseReal(v, o.informative);
    else if (name == "--missing")
      ok = ParseReal(v, o.missingRate);
    else if (name == "--risk-ratio")
      ok = ParseReal(v, o.riskRatio);
    else if (name == "--risk-locus")
      ok = ParseLoci(v, o.riskLoci);
    else if (name == "--risk-pop")
      ok = ParseInt(v, o.riskPop);
    else if (name == "--phased")
      ok = ParseInt(v, o.phased);
    else if (name == "--phaseinfo")
      ok = ParseInt(v, o.phaseInfo);
    else if (name == "--markovphase")
      ok = ParseInt(v, o.markovPhase);
    else if (name == "--mcreps")
      ok = ParseInt(v, o.mcreps);
    else if (name == "--extremes")
      ok = ParseInt(v, o.extremes);
    else if (name == "--whichtest")
      ok = whichtestGiven = ParseInt(v, o.whichtest);
    else if (name == "--randomize")
      ok = ParseInt(v, o.randomize);
    else if (name == "--reference")
      ok = ParseInt(v, o.referenceSize);
    else if (name == "--reference-inds")
      ok = ParseInt(v, o.referenceInds);
    else if (name == "--seed")
      ok = ParseSeed(v, o.seed);
    else if (name == "--folder")
      o.folder = value;
    else if (name == "--datafile")
      o.dataFile = value;
    else if (name == "--outfile")
      o.outFile = value;
    else if (name == "--vcf")
      o.vcfFile = value;
    else if (name == "--trait-effect")
      ok = o.trait = ParseReal(v, o.traitEffect);
    else if (name == "--trait-covariate")
      ok = o.trait = ParseReal(v, o.traitCovariate);
    else if (name == "--trait-ancestry")
      ok = o.trait = ParseReal(v, o.traitAncestry);
    else {
      std::fprintf(stderr, "vendalor-sim: unknown option %s (see --help).\n", name.c_str());
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "vendalor-sim: the value \"%s\" of %s is not a valid number.\n", v, name.c_str());
      return 1;
    }
  }
  // This has to wait until all options are read, because --controls 0 may come after any other
  // option. An explicit --whichtest is kept even without controls.
  if (!whichtestGiven && o.controls == 0) o.whichtest = 0;
  o.commandLine = command;

  // Must come before any drawing, since SimulateSample requires options that have passed this
  // check.
  std::string problem = CheckSimOptions(o);
  if (!problem.empty()) {
    std::fprintf(stderr, "vendalor-sim: %s\n", problem.c_str());
    return 1;
  }
  SimSample sample;
  try {
    // The working directory is written while the sample is drawn, so its rows are never held in
    // memory. The VCF route draws the whole sample first and writes afterwards, and therefore
    // needs memory that grows with individuals times loci.
    if (o.vcfFile.empty()) {
      problem = SimulateWorkingDirectory(o, sample);
    } else {
      problem = SimulateSample(o, sample);
      if (problem.empty()) problem = WriteImportInputs(o, sample);
    }
    // Serves both routes, as the per-individual totals the trait needs are kept in the sample even
    // when the rows are not. It writes nothing unless a trait option was given.
    if (problem.empty()) problem = WriteTraitFiles(o, sample);
  } catch (const std::bad_alloc&) {
    // Turned into an ordinary problem text, so that running out of memory ends through the same
    // message and exit status 1 as other failures.
    problem = "not enough memory for a sample of this size.";
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "vendalor-sim: %s\n", problem.c_str());
    return 1;
  }
  // Built from the flags in the sample rather than from o.riskLoci, which is empty when the
  // default locus is used. Numbers are shifted back to count from 1, so index 24 is shown as 25,
  // followed by the marker name in parentheses.
  std::string risk;
  for (int l = 0; l < sample.numLoci; ++l)
    if (sample.RiskLocus[static_cast<std::size_t>(l)])
      risk += (risk.empty() ? "" : ", ") + std::to_string(l + 1) + " (" +
              sample.MarkerNames[static_cast<std::size_t>(l)] + ")";
  // The number of individuals drawn is printed beside the cases because cases are found by drawing
  // individuals until enough qualify, so it shows how much selection the risk model caused.
  std::printf("Simulated %d cases (%d individuals drawn) and %d controls at %d loci on %d linkage groups.\n", o.cases,
              sample.caseAttempts, o.controls, o.loci, o.groups);
  std::printf("Risk locus: %s, risk ratio %g per copy from population %d.\n", risk.c_str(), o.riskRatio, o.riskPop);
  if (!o.vcfFile.empty())
    std::printf("Wrote \"%s\": %s, %s, %s, %s, truth.tsv\n", o.folder.c_str(), o.vcfFile.c_str(), kSimMapFile,
                kSimPhenotypeFile, kSimPopulationFile);
  else
    std::printf("Wrote \"%s\": mainparams, extraparams, %s, %s_f, truth.tsv\n", o.folder.c_str(), o.dataFile.c_str(),
                o.dataFile.c_str());
  return 0;
}
