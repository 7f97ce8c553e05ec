#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import.h"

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
      "  --map FILE          genetic map: PLINK .map (or .bim) when the name ends in .map or\n"
      "                      .bim, else a table of chromosome, base-pair position, cM\n"
      "  --map-format F      read the map as \"plink\" or \"table\" whatever its name\n"
      "  --cm-per-mb RATE    without --map: physical distance at RATE cM per Mb (default 1)\n"
      "Samples:\n"
      "  --pheno FILE        sample ID and phenotype: 1 case, 0 control, -9 unknown\n"
      "                      (default: the .fam column, 2 case, 1 control)\n"
      "  --pop FILE          sample ID and population code 1, 2 or 3 (default 3)\n"
      "  --keep FILE         samples to keep: one ID per line (or FID IID)\n"
      "  --labels            also write short labels into the data file (LABEL 1)\n"
      "Markers:\n"
      "  --extract FILE      markers to keep: one marker ID per line\n"
      "  --region R          keep CHR or CHR:FROM-TO (base pairs, inclusive); repeatable\n"
      "  --thin CM           keep one marker per CM centimorgan window (the one whose\n"
      "                      frequency differs most between populations 1 and 2, when\n"
      "                      the population file has both, else the first)\n"
      "  --unphased          write PHASED 0 even for phased input\n"
      "Other:\n"
      "  --help, -h          this text\n"
      "  --version           the version\n"
      "\n"
      "Options that take a value may be given as \"--name value\" or \"--name=value\".\n"
      "Errors go to standard error; the exit status is then 1.\n",
      kDataFileName, kSampleTableName, kMarkerTableName, kSkippedTableName);
}

// A real option value: the whole word must be a finite number.
static bool ParseReal(const char* text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool ParseImportOptions(int argc, char** argv, ImportOptions& opts) {
  for (int k = 1; k < argc; ++k) {
    // "--name=value" is "--name value".
    std::string word = argv[k];
    std::string joined;
    bool hasJoined = false;
    const std::size_t eq = word.find('=');
    if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
      joined = word.substr(eq + 1);
      word.resize(eq);
      hasJoined = true;
    }
    if (word == "--unphased" || word == "--labels") {
      if (hasJoined) {
        std::fprintf(stderr, "Error: option %s takes no value (it is given \"%s\").\n", word.c_str(), joined.c_str());
        return false;
      }
      (word == "--unphased" ? opts.Unphased : opts.Labels) = true;
      continue;
    }
    std::string* text = nullptr;
    double* real = nullptr;
    if (word == "--vcf") text = &opts.VcfFile;
    else if (word == "--bfile") text = &opts.BedPrefix;
    else if (word == "--out") text = &opts.OutDir;
    else if (word == "--map") text = &opts.MapFile;
    else if (word == "--map-format") text = &opts.MapFormat;
    else if (word == "--pheno") text = &opts.PhenoFile;
    else if (word == "--pop") text = &opts.PopFile;
    else if (word == "--keep") text = &opts.KeepFile;
    else if (word == "--extract") text = &opts.ExtractFile;
    else if (word == "--cm-per-mb") real = &opts.CmPerMb;
    else if (word == "--thin") real = &opts.ThinCm;
    else if (word != "--region") {
      std::fprintf(stderr, "Error: unknown option \"%s\" (see vendalor-import --help).\n", word.c_str());
      return false;
    }
    if (!hasJoined && k + 1 >= argc) {
      std::fprintf(stderr, "Error: option %s needs a value.\n", word.c_str());
      return false;
    }
    if (!hasJoined) joined = argv[++k];
    const char* value = joined.c_str();
    if (word == "--region") {
      opts.Regions.push_back(value);
    } else if (text != nullptr) {
      *text = value;
    } else if (!ParseReal(value, *real)) {
      std::fprintf(stderr, "Error: the value of %s must be a number, not \"%s\".\n", word.c_str(), value);
      return false;
    }
  }
  if (opts.VcfFile.empty() == opts.BedPrefix.empty()) {
    std::fprintf(stderr, "Error: give exactly one of --vcf FILE and --bfile PREFIX (see vendalor-import --help).\n");
    return false;
  }
  if (opts.OutDir.empty()) {
    std::fprintf(stderr, "Error: give the output folder with --out DIR.\n");
    return false;
  }
  if (!opts.MapFormat.empty() && opts.MapFormat != "plink" && opts.MapFormat != "table") {
    std::fprintf(stderr, "Error: --map-format must be \"plink\" or \"table\", not \"%s\".\n", opts.MapFormat.c_str());
    return false;
  }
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
