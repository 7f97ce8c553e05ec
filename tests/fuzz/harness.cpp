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
// The harness also stands in for a small machine: it reports 64 MB of
// physical memory, so that a huge but legal size in an input takes the run's
// memory-failure path at once instead of filling the real memory of a machine
// that runs many fuzzers side by side.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "params/params.h"
#include "vendalor/estimates.h"
#include "vendalor/pipeline.h"

extern "C" long __sysconf(int name);

// The physical memory the run sees (see above).
constexpr long kPhysicalMemoryBytes = 64L * 1024 * 1024;

extern "C" long sysconf(int name) noexcept {
  if (name == _SC_PHYS_PAGES) return kPhysicalMemoryBytes / __sysconf(_SC_PAGESIZE);
  return __sysconf(name);
}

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

// Command-line words taken from the input, at most.
constexpr std::size_t kMaxWords = 64;

const char* const kSectionMarker = "=====";

// The private folder: its descriptor and that of the folder it lives in, so
// that it can be removed after the run has moved into it (or been confined
// to it).
int folderFd = -1;
int parentFd = -1;
std::string folderName;

// Removes everything inside the folder `fd`.
void RemoveContents(int fd) {
  int listFd = dup(fd);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) {
      RemoveContents(sub);
      close(sub);
    }
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

void RemoveFolder() {
  if (folderFd < 0) return;
  RemoveContents(folderFd);
  close(folderFd);
  folderFd = -1;
  unlinkat(parentFd, folderName.c_str(), AT_REMOVEDIR);
  close(parentFd);
  parentFd = -1;
}

bool WriteFile(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Makes the private folder, moves into it and, when allowed, confines the
// process to it, so that fuzzed file names ("-o /x", "../y") cannot reach
// files outside it.
bool EnterFolder() {
  const char* base = std::getenv("VENDALOR_FUZZ_TMP");
  if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::string path = std::string(base) + "/vendalor-fuzz.XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return false;
  folderName = path.substr(path.rfind('/') + 1);
  parentFd = open(base, O_RDONLY | O_DIRECTORY);
  folderFd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (parentFd < 0 || folderFd < 0) return false;
  std::atexit(RemoveFolder);
  if (chdir(path.c_str()) != 0) return false;
  // Confinement needs the privilege to change the root; without it the run
  // stays in the folder by its own relative names only.
  if (geteuid() == 0 && chroot(".") == 0) {
    if (chdir("/") != 0) return false;
  }
  return true;
}

// The input's parts, split at lines that read exactly "=====".
std::vector<std::string> Sections(const std::string& input) {
  std::vector<std::string> parts(1);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    std::size_t next = end == std::string::npos ? input.size() : end + 1;
    std::string line = input.substr(at, (end == std::string::npos ? input.size() : end) - at);
    if (line == kSectionMarker)
      parts.emplace_back();
    else
      parts.back().append(input, at, next - at);
    at = next;
  }
  return parts;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size() && words.size() < kMaxWords) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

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
