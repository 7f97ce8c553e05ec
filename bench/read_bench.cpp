// Times the reading of a data file: reads the parameter files of the working
// folder, then the data file, its allele count and its recoding, as the
// program does (the genotypes in one byte per allele copy, or one int when a
// locus has more alleles than a byte can index), and prints the time of each
// stage to standard error.
//
//   read_bench [--threads N] [--stream] [--repeat N]
//     --threads N  threads of the reading and the recoding (default 1)
//     --stream     read the file as one stream with the plain token reader
//     --repeat N   read it N times (default 1); the figures are of the last
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "datain/datain.h"
#include "params/params.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  DataReading how;
  int repeat = 1;
  std::vector<char*> rest{argv[0]};
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc)
      how.threads = std::atoi(argv[++k]);
    else if (std::strcmp(argv[k], "--stream") == 0)
      how.streamOnly = true;
    else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc)
      repeat = std::atoi(argv[++k]);
    else
      rest.push_back(argv[k]);
  }
  GetParams(static_cast<int>(rest.size()), rest.data());
  SetDataReading(how);
  PhaseInfoRows = PHASEINFO != 0 ? 0 : 1;
  const std::size_t cells = static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI;
  struct stat info;
  const double megabytes = stat(DATAFILE.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1e6 : 0.0;
  for (int r = 0; r < repeat; ++r) {
    GenotypeTable Genotypes;
    Genotypes.Compact.assign(cells, 0);
    std::vector<int> NonPolyAlleles(NONPOLYMORPHICMARKERS > 0 ? NONPOLYMORPHICMARKERS : 0);
    std::vector<double> MapDistances(NUMLOCI),
        PhaseInfo(static_cast<std::size_t>(PHASEINFO != 0 ? NUMINDS : 1) * NUMLOCI);
    std::vector<std::string> MarkerNames(NUMLOCI), NonPolyNames(NonPolyAlleles.size());
    std::vector<IndividualRecord> Individual(NUMINDS);
    const auto start = std::chrono::steady_clock::now();
    ReadInputFile(DATAFILE, Genotypes, MapDistances.data(), MarkerNames.data(), Individual.data(), PhaseInfo.data(),
                  NonPolyAlleles.data(), NonPolyNames.data());
    const double read = Seconds(start);
    const auto counted = std::chrono::steady_clock::now();
    MAXALLELES = FindMaxAlleles(Genotypes);
    const double count = Seconds(counted);
    if (MAXALLELES > kCompactAlleles) Genotypes.GeneralStore.assign(cells, 0);
    std::vector<int> NumAlleles(NUMLOCI), Translation(static_cast<std::size_t>(NUMLOCI) * MAXALLELES);
    const int missing = MISSING;
    const auto recoded = std::chrono::steady_clock::now();
    CountAlleles(Genotypes, NumAlleles.data(), Translation.data());
    const double recode = Seconds(recoded);
    MISSING = missing;
    if (r == repeat - 1)
      std::fprintf(stderr, "read %.3f s (%.0f MB/s), allele count %.3f s, recoding %.3f s\n", read,
                   read > 0 ? megabytes / read : 0.0, count, recode);
  }
  return 0;
}
