// Fuzzing harness of the tools' readers: runs vendalor-import or the readers
// of vendalor-fit on one fuzzed input, in a private folder that holds a small
// valid set of the other inputs.
//
//   fuzz_tools TARGET INPUT
//
// TARGET is one of
//   vcf        INPUT is the VCF or BCF file (text, gzip or bgzip); after a
//              line "=====" it may go on with importer options, one word per
//              line.
//   plink      INPUT is the .fam file, "=====", the .bim file, "=====" and
//              the .bed file (its bytes as they are).
//   map        INPUT is the genetic map, read with the markers of a small
//              VCF; after a line "=====" it may go on with importer options.
//   fit-q      INPUT is the proportions file of vendalor-fit --q; when it
//              holds a line "=====", the part before it is the data file.
//   fit-admixture
//              INPUT is the .Q file, "=====", the .P file, "=====", the .bim
//              file, "=====" and the importer's marker table (the parts not
//              given are the valid ones).
//   report     INPUT is the cases-only series of vendalor-report's run,
//              "=====", its extreme values, "=====", the marker table and
//              "=====" the run record (the parts not given: valid series, no
//              table, no record).
//
// Stops with status 1 (the tools' own refusals) are normal outcomes; only
// crashes, sanitizer reports and hangs are findings. The fit's estimation is
// not run: its readers are what takes a file from outside.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/fit_imports.h"
#include "fit/fit_load.h"
#include "fuzz_common.h"
#include "import.h"
#include "report/report.h"

namespace {

// Two samples at four SNPs on chromosome 1, the second record phased.
const char* const kVcf =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=1>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n"
    "1\t1000\trs1\tA\tG\t.\tPASS\t.\tGT\t0/1\t1/1\n"
    "1\t25000\trs2\tC\tT\t.\tPASS\t.\tGT\t0|0\t0|1\n"
    "1\t90000\trs3\tG\tA\t.\tPASS\t.\tGT\t1/1\t0/1\n"
    "1\t150000\trs4\tT\tC\t.\tPASS\t.\tGT\t0/1\t0/0\n";

// Two of each population code, at three linked loci.
const char* const kMainParams =
    "#define INFILE data\n#define NUMINDS 4\n#define NUMLOCI 3\n#define PLOIDY 2\n#define MISSING -9\n"
    "#define LABEL 1\n#define POPDATA 1\n#define POPFLAG 0\n#define PHENOTYPE 0\n#define EXTRACOLS 0\n"
    "#define MARKERNAMES 1\n#define MAPDISTANCES 1\n#define PHASED 1\n#define MAXPOPS 2\n";
const char* const kExtraParams = "#define LINKAGE 1\n";
const char* const kData =
    "rs1 rs2 rs3\n-1 0.1 0.1\na 2 1 1 1\na 2 2 2 2\nb 1 1 1 1\nb 1 2 1 2\n"
    "c 3 1 2 1\nc 3 1 1 2\nd 3 2 1 1\nd 3 1 2 2\n";
const char* const kAdmixtureQ = "0.9 0.1\n0.05 0.95\n0.3 0.7\n0.6 0.4\n";
const char* const kAdmixtureP = "0.3 0.8\n0.2 0.9\n0.4 0.7\n";
const char* const kBim = "1 rs3 0 300 A C\n1 rs1 0 100 A G\n1 rs2 0 200 T C\n";
const char* const kMarkers =
    "locus\tname\tmarker\tchrom\tpos\tallele1\tallele2\tcM\tplacement\n"
    "1\trs1\trs1\t1\t100\tA\tG\t0.0\tmap\n2\trs2\trs2\t1\t200\tC\tT\t10.0\tmap\n"
    "3\trs3\trs3\t1\t300\tA\tC\t20.0\tmap\n";

// The importer, as its main() runs it: memory that runs out is status 1.
int Import(std::vector<std::string> words) {
  // One decompression thread: the order of work is then fixed, as AFL++
  // needs to replay an input.
  words.insert(words.begin(), "vendalor-import");
  for (const char* w : {"--threads", "1", "--out", "out"}) words.emplace_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    return RunImport(static_cast<int>(words.size()), argv.data());
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  DiscardPendingOutput();
  return 1;
}

// The readers of the fit: the data file through the program's readers, the
// reference individuals, then the imported estimates.
int Fit(bool admixture) {
  char name[] = "vendalor-fit";
  char* argv[] = {name, nullptr};
  FitData d;
  try {
    LoadFitData(1, argv, d);
    int ones = 0, twos = 0;
    MarkReferences(d, true, ones, twos);
    FitModel m;
    if (admixture) {
      ImportAdmixture(d, "run.Q", "run.P", "run.bim", "markers.tsv", m);
      OrientByReferences(d, m);
    } else {
      m.Q.assign(static_cast<std::size_t>(d.numInds), 0.5);
      ImportQ(d, "q.txt", m);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
  return 0;
}

// Part k of `parts`, or `fallback` when the input has fewer.
std::string Part(const std::vector<std::string>& parts, std::size_t k, const char* fallback) {
  return k < parts.size() ? parts[k] : fallback;
}

// The report of a cases-only run of three loci with 25 extreme values.
const char* const kReportExtra = "#define LINKAGE 1\n#define WHICHTEST 0\n#define EXTREMES 25\n";
const char* const kSeries = "0.50000 -1.25000 3.75000 \n";
const char* const kExtremes =
    "2.1 -2.5 3.0 2.2 2.8 -3.3 2.4 2.6 2.9 -2.0 3.6 2.3 2.7 2.5 -3.1 2.2 2.4 2.9 3.4 -2.6 2.8 2.1 2.5 3.2 2.7 \n";

int Report(const std::vector<std::string>& parts, const char* fallbackSeries) {
  const bool written = WriteFile("mainparams", kMainParams) && WriteFile("extraparams", kReportExtra) &&
                       WriteFile("data", kData) && WriteFile("output_acas", "0.40000 0.45000 0.50000 \n") &&
                       WriteFile("output_test1", Part(parts, 0, fallbackSeries)) &&
                       WriteFile("output_extrs1", Part(parts, 1, kExtremes)) &&
                       (parts.size() < 3 || WriteFile("markers.tsv", parts[2])) &&
                       (parts.size() < 4 || WriteFile("output_run.tsv", parts[3]));
  if (!written) return 2;
  // No PNG converter is started from the harness.
  setenv("PATH", "", 1);
  char name[] = "vendalor-report";
  char* argv[] = {name, nullptr};
  try {
    return RunReport(1, argv);
  } catch (const std::bad_alloc&) {
    return 1;
  } catch (const std::length_error&) {
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> targets = {"vcf", "plink", "map", "fit-q", "fit-admixture", "report"};
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_tools vcf|plink|map|fit-q|fit-admixture|report INPUT\n");
    return 2;
  }
  const std::string target = argv[1];
  bool known = false;
  for (const std::string& t : targets) known = known || t == target;
  std::ifstream in(argv[2], std::ios::binary);
  if (!known || !in) {
    std::fprintf(stderr, "fuzz_tools: unknown target %s or unreadable input %s\n", argv[1], argv[2]);
    return 2;
  }
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!EnterFolder()) {
    std::fprintf(stderr, "fuzz_tools: cannot make a private folder\n");
    return 2;
  }
  const std::vector<std::string> parts = Sections(input);
  bool written = true;
  std::vector<std::string> words;
  if (target == "vcf") {
    // A compressed input is taken whole: its bytes are not split.
    const bool binary = input.size() > 1 && static_cast<unsigned char>(input[0]) == 0x1f;
    written = WriteFile("in.vcf", binary ? input : parts[0]);
    if (!binary && parts.size() > 1) words = Words(parts[1]);
    words.insert(words.begin(), {"--vcf", "in.vcf"});
    return written ? Import(words) : 2;
  }
  if (target == "plink") {
    written = WriteFile("set.fam", parts[0]) && WriteFile("set.bim", Part(parts, 1, "")) &&
              WriteFile("set.bed", Part(parts, 2, ""));
    return written ? Import({"--bfile", "set"}) : 2;
  }
  if (target == "map") {
    written = WriteFile("in.vcf", kVcf) && WriteFile("map.txt", parts[0]);
    if (parts.size() > 1) words = Words(parts[1]);
    words.insert(words.begin(), {"--vcf", "in.vcf", "--map", "map.txt"});
    return written ? Import(words) : 2;
  }
  if (target == "report") return Report(parts, kSeries);
  written = WriteFile("mainparams", kMainParams) && WriteFile("extraparams", kExtraParams);
  if (target == "fit-q") {
    written = written && WriteFile("data", parts.size() > 1 ? parts[0] : kData) &&
              WriteFile("q.txt", parts.size() > 1 ? parts[1] : parts[0]);
    return written ? Fit(false) : 2;
  }
  written = written && WriteFile("data", kData) && WriteFile("run.Q", Part(parts, 0, kAdmixtureQ)) &&
            WriteFile("run.P", Part(parts, 1, kAdmixtureP)) && WriteFile("run.bim", Part(parts, 2, kBim)) &&
            WriteFile("markers.tsv", Part(parts, 3, kMarkers));
  return written ? Fit(true) : 2;
}
