/*
 * Turns the command line of the import into an ImportOptions and refuses values that cannot be
 * used. The parser goes through the words once: a switch sets its flag, and an option with a value
 * goes through a text, list or number pointer to one shared storing step. Checks that compare
 * options or test ranges run after that loop, so the options may come in any order. The first
 * problem is printed to standard error and ends the parse with false, which leaves the options
 * partly filled. The usage text and the choice of the thread count stand beside the parser.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import.h"
#include "vendalor/cpus.h"

// The file names go into the %s places by position: data file, sample table, marker table and
// skipped markers at the top, then covariates at --covar and dropped samples at --mind. A %s that
// is added or moved needs the arguments changed to match, and a literal percent sign must be
// written twice.
void PrintImportUsage() {
  std::printf(
      "Usage: vendalor-import (--vcf FILE | --bfile PREFIX) --out DIR [options]\n"
      "\n"
      "Writes a Vendalor working folder: the genotype data file \"%s\", \"mainparams\",\n"
      "\"extraparams\", \"%s\" and \"%s\" (full sample IDs and markers behind the\n"
      "short names of the data file) and \"%s\" (markers not written, with the reason).\n"
      "\n"
      "Genotypes (one of):\n"
      "  --vcf FILE          VCF or BCF, plain or bgzipped; phased calls give PHASED 1\n"
      "  --bfile PREFIX      PLINK 1 binary fileset PREFIX.bed (SNP-major), .bim, .fam\n"
      "Output:\n"
      "  --out DIR           output folder (created when missing; files in it are replaced)\n"
      "Map:\n"
      "  --map FILE          genetic map, plain or gzip: chr bp cM; PLINK .map or .bim;\n"
      "                      chr position rate(cM/Mb) cM; pos chr cM (the last two with a\n"
      "                      header line). FILE may hold '@' for the chromosome\n"
      "                      (genetic_map_chr@.txt: one file per chromosome, which may then\n"
      "                      be position rate(cM/Mb) cM); repeatable\n"
      "  --map-format F      read every map in layout F: plink, table (chr-bp-cm),\n"
      "                      chr-bp-rate-cm, bp-chr-cm, bp-rate-cm\n"
      "  --cm-per-mb RATE    without --map: physical distance at RATE cM per Mb (default 1)\n"
      "Samples:\n"
      "  --pheno FILE        phenotypes: IID value (1 case, 0 control, -9 unknown), or\n"
      "                      PLINK's FID IID PHENO... (with a header line FID IID ...: 2 case,\n"
      "                      1 control, 0 or -9 unknown); default: the .fam column (2 case, 1 control)\n"
      "  --pheno-name NAME   the phenotype column of that name (default: the first)\n"
      "  --pheno-12          read phenotypes in PLINK's coding (2 case, 1 control) whatever the header\n"
      "  --covar FILE        covariates in the same layouts, written to \"%s\"\n"
      "  --pop FILE          sample ID and population code 1, 2 or 3 (default 3)\n"
      "  --keep FILE         samples to keep: one ID per line (or FID IID)\n"
      "  --labels            also write short labels into the data file (LABEL 1)\n"
      "Markers:\n"
      "  --extract FILE      markers to keep: one marker ID per line\n"
      "  --chr LIST          keep these chromosomes: names and ranges, e.g. 1-22,X; repeatable\n"
      "  --autosome          keep chromosomes 1 to 22 (with or without \"chr\")\n"
      "  --region R          keep CHR or CHR:FROM-TO (base pairs, inclusive); repeatable;\n"
      "                      with --chr or --autosome a marker must satisfy both\n"
      "  --snps-only         write SNPs only: one base in REF and in ALT (the default)\n"
      "  --keep-indels       write indels and other non-SNP biallelic markers as well\n"
      "  --pass-only         skip VCF records whose FILTER is neither PASS nor '.'\n"
      "Quality filters (in this order, after the map):\n"
      "  --mind F            drop samples missing more than F of the markers (before the\n"
      "                      marker filters); listed in \"%s\"\n"
      "  --geno F            skip markers missing in more than F of the samples\n"
      "  --maf F             skip markers with a minor allele frequency below F\n"
      "  --thin CM           keep one marker per CM centimorgan window (the one whose\n"
      "                      frequency differs most between populations 1 and 2, when\n"
      "                      the population file has both, else the first)\n"
      "Calls:\n"
      "  --keep-half-calls   keep the called copy of a half call (./1); by default both\n"
      "                      copies are written as missing\n"
      "  --unphased          write PHASED 0 even for phased input\n"
      "Speed:\n"
      "  --threads N         threads for decompressing, reading the calls and writing\n"
      "                      the rows (default: the usable CPUs, up to 8)\n"
      "Other:\n"
      "  --help, -h          this text\n"
      "  --version           the version\n"
      "\n"
      "Options that take a value may be given as \"--name value\" or \"--name=value\".\n"
      "Errors go to standard error; the exit status is then 1.\n",
      kDataFileName, kSampleTableName, kMarkerTableName, kSkippedTableName, kCovariateTableName,
      kSkippedSamplesTableName);
}

// A real option value: the whole word must be a finite number.
static bool ParseReal(const char* text, double& value) {
  // strtod sets errno on overflow but does not clear it, so a value left by an earlier call would
  // make a good number fail.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text, &end);
  // An empty word leaves end at text, "0.5cM" leaves it at the "c", and "1e999" sets errno. strtod
  // also reads "inf" and "nan" as numbers, which is why isfinite is asked as well.
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Threads is 0 when --threads was not given. The cap and the CPU count apply to that default only:
// with 4 usable CPUs and --threads 16 the result is 16.
int ImportThreads(const ImportOptions& opts) {
  return opts.Threads > 0 ? opts.Threads : std::min(kDefaultImportThreads, UsableCpus());
}

bool ParseImportOptions(int argc, char** argv, ImportOptions& opts) {
  // Writing SNPs only is the default, so this switch changes no option and is kept just to find
  // the contradiction with --keep-indels below.
  bool snpsOnly = false;
  // A double, because the value goes through the same number pointer as the rates; it becomes an
  // int once it is known to be whole and in range.
  double threads = 0;
  for (int k = 1; k < argc; ++k) {
    // "--name=value" is "--name value".
    std::string word = argv[k];
    std::string joined;
    bool hasJoined = false;
    // The first "=" splits the word, so "--out=a=b" gives the folder "a=b".
    const std::size_t eq = word.find('=');
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      joined = word.substr(eq + 1);
      word.resize(eq);
      hasJoined = true;
    }
    if (word == "--unphased" || word == "--labels") {
      // A switch with a joined value is refused, so that "--labels=no" does not turn the labels
      // on.
      if (hasJoined) {
        std::fprintf(stderr, "Error: option %s takes no value (it is given \"%s\").\n", word.c_str(), joined.c_str());
        return false;
      }
      (word == "--unphased" ? opts.Unphased : opts.Labels) = true;
      continue;
    }
    bool* flag = word == "--autosome"          ? &opts.Autosomes
                 : word == "--keep-indels"     ? &opts.KeepIndels
                 : word == "--snps-only"       ? &snpsOnly
                 : word == "--keep-half-calls" ? &opts.KeepHalfCalls
                 : word == "--pheno-12"        ? &opts.Pheno12
                 : word == "--pass-only"       ? &opts.PassOnly
                                               : nullptr;
    if (flag != nullptr) {
      if (hasJoined) {
        std::fprintf(stderr, "Error: option %s takes no value (it is given \"%s\").\n", word.c_str(), joined.c_str());
        return false;
      }
      *flag = true;
      continue;
    }
    // The chain below sets one of these three pointers, and the pointer decides how the value is
    // stored.
    std::string* text = nullptr;
    std::vector<std::string>* list = nullptr;
    double* real = nullptr;
    if (word == "--vcf")
      text = &opts.VcfFile;
    else if (word == "--bfile")
      text = &opts.BedPrefix;
    else if (word == "--out")
      text = &opts.OutDir;
    else if (word == "--map")
      list = &opts.MapFiles;
    else if (word == "--region")
      list = &opts.Regions;
    else if (word == "--chr")
      list = &opts.Chroms;
    else if (word == "--map-format")
      text = &opts.MapFormat;
    else if (word == "--pheno")
      text = &opts.PhenoFile;
    else if (word == "--pheno-name")
      text = &opts.PhenoName;
    else if (word == "--covar")
      text = &opts.CovarFile;
    else if (word == "--pop")
      text = &opts.PopFile;
    else if (word == "--keep")
      text = &opts.KeepFile;
    else if (word == "--extract")
      text = &opts.ExtractFile;
    else if (word == "--cm-per-mb")
      real = &opts.CmPerMb;
    else if (word == "--thin")
      real = &opts.ThinCm;
    else if (word == "--maf")
      real = &opts.Maf;
    else if (word == "--geno")
      real = &opts.Geno;
    else if (word == "--mind")
      real = &opts.Mind;
    else if (word == "--threads")
      real = &threads;
    else {
      // Bare words end here too, as the tool takes no arguments without an option name.
      std::fprintf(stderr, "Error: unknown option \"%s\" (see vendalor-import --help).\n", word.c_str());
      return false;
    }
    if (!hasJoined && k + 1 >= argc) {
      std::fprintf(stderr, "Error: option %s needs a value.\n", word.c_str());
      return false;
    }
    // The next word is the value whatever it starts with, so "--maf -0.5" gets as far as the range
    // check; stepping k keeps the loop from reading it as an option.
    if (!hasJoined) joined = argv[++k];
    const char* value = joined.c_str();
    if (list != nullptr) {
      // Repeated list options add up; a repeated text or number option keeps its last value.
      list->push_back(value);
    } else if (text != nullptr) {
      *text = value;
    } else if (!ParseReal(value, *real)) {
      std::fprintf(stderr, "Error: the value of %s must be a number, not \"%s\".\n", word.c_str(), value);
      return false;
    }
  }
  // The two sides are equal when both are missing or both are given, and either is an error. An
  // empty value, as in "--vcf=", counts as missing.
  if (opts.VcfFile.empty() == opts.BedPrefix.empty()) {
    std::fprintf(stderr, "Error: give exactly one of --vcf FILE and --bfile PREFIX (see vendalor-import --help).\n");
    return false;
  }
  // A value given must lie in its range; a missing option stays negative.
  const struct {
    const char* name;
    // The upper limit is inclusive: a minor allele frequency cannot pass one half, while a share
    // of missing calls can reach 1.
    double value, high;
  } rates[] = {{"--maf", opts.Maf, 0.5}, {"--geno", opts.Geno, 1.0}, {"--mind", opts.Mind, 1.0}};
  for (const auto& r : rates) {
    // -1.0 passes as the mark of an option that was not given. For --maf 0.6 the test 0.6 <= 0.5
    // fails and the value is refused.
    if (r.value != -1.0 && !(r.value >= 0.0 && r.value <= r.high)) {
      std::fprintf(stderr, "Error: %s must be between 0 and %g (it is %g).\n", r.name, r.high, r.value);
      return false;
    }
  }
  // The range is tested before the cast, since converting a double that does not fit an int is
  // undefined. 2.5 fails because the cast gives 2, and 0 passes because it stands for no
  // --threads.
  if (!(threads >= 0 && threads <= 256 && threads == static_cast<int>(threads))) {
    std::fprintf(stderr, "Error: --threads must be a whole number from 1 to 256 (it is %g).\n", threads);
    return false;
  }
  opts.Threads = static_cast<int>(threads);
  if (snpsOnly && opts.KeepIndels) {
    std::fprintf(stderr, "Error: --snps-only and --keep-indels contradict each other; give one of them.\n");
    return false;
  }
  if (!opts.PhenoName.empty() && opts.PhenoFile.empty()) {
    std::fprintf(stderr, "Error: --pheno-name chooses a column of the --pheno file; give --pheno FILE as well.\n");
    return false;
  }
  if (opts.OutDir.empty()) {
    std::fprintf(stderr, "Error: give the output folder with --out DIR.\n");
    return false;
  }
  if (!opts.MapFormat.empty() && !KnownMapFormat(opts.MapFormat)) {
    std::fprintf(stderr,
                 "Error: --map-format must be plink, table (or chr-bp-cm), chr-bp-rate-cm, bp-chr-cm or "
                 "bp-rate-cm, not \"%s\".\n",
                 opts.MapFormat.c_str());
    return false;
  }
  // The lower limit is excluded, as a rate of 0 would give all markers of a chromosome the same
  // map position.
  if (!(opts.CmPerMb > 0.0 && opts.CmPerMb <= 1000.0)) {
    std::fprintf(stderr, "Error: --cm-per-mb must be above 0 and at most 1000 (it is %g).\n", opts.CmPerMb);
    return false;
  }
  if (!(opts.ThinCm >= 0.0 && opts.ThinCm <= 1000.0)) {
    std::fprintf(stderr, "Error: --thin must be between 0 and 1000 centimorgans (it is %g).\n", opts.ThinCm);
    return false;
  }
  return true;
}
