// The working folder of a run, read as the program reads it: parameter files
// and options, the result file converted into the estimates file, the data
// file and its recoding, the estimates checked against the data and loaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assoc/assoc.h"
#include "base/outfiles.h"
#include "datain/datain.h"
#include "params/params.h"
#include "parser/parser.h"
#include "vendalor/driver.h"
#include "vendalor/estimates.h"
#include "vendalor/init.h"

void LoadRun(int argc, char** argv, int threads, AssocRun& a) {
  GetParams(argc, argv);
  CheckParamCombinations();
  RequireDiploid();
  if (MAXPOPS != 2) {
    std::fprintf(stderr,
                 "vendalor-assoc: MAXPOPS is %d; the local ancestry comes from the two-population model of the "
                 "scan. Set MAXPOPS to 2 in the parameter files or give -K 2.\n",
                 MAXPOPS);
    std::exit(1);
  }
  if (NUMINDS <= 0 || NUMLOCI <= 0) {
    std::fprintf(stderr, "vendalor-assoc: NUMINDS is %d and NUMLOCI %d; both must be positive.\n", NUMINDS, NUMLOCI);
    std::exit(1);
  }
  RemoveStaleTemps(DATAFILE + "_ests");
  const ResultContents resultRead = parsePlovenOut(DATAFILE);

  const std::size_t N = static_cast<std::size_t>(NUMINDS), L = static_cast<std::size_t>(NUMLOCI);
  a.Genotypes.assign(N * LINES * L, 0);
  a.NonPolyAlleles.assign(static_cast<std::size_t>(std::max(0, NONPOLYMORPHICMARKERS)), 0);
  a.NonPolyNames.assign(a.NonPolyAlleles.size(), "");
  a.MapDistances.assign(L, 0.0);
  a.PhaseInfo.assign(N * L, 0.0);
  a.MarkerNames.assign(L, "");
  a.Individual.assign(N, IndividualRecord());
  a.Missing.Bits.assign(N * LINES * MissingWords(), 0);
  a.Missing.Observed.assign(N * LINES, 0);
  // The phase model of every unphased diploid, as the program sets it.
  if (LINES == 2 && PHASED == 0) a.PhaseModel.assign(N, MARKOVPHASE == 0 ? 1 : 0);

  std::printf("\nReading data file \"%s\" ...\n\n", DATAFILE.c_str());
  ReadInputFile(DATAFILE, a.Genotypes.data(), a.MapDistances.data(), a.MarkerNames.data(), a.Individual.data(),
                a.PhaseInfo.data(), a.NonPolyAlleles.data(), a.NonPolyNames.data());
  MAXALLELES = FindMaxAlleles(a.Genotypes.data());
  a.Translation.assign(L * static_cast<std::size_t>(std::max(MAXALLELES, 1)), 0);
  a.NumAlleles.assign(L, 0);
  a.Q.assign(N * MAXPOPS, 0.0);
  a.P.assign(L * MAXPOPS * static_cast<std::size_t>(std::max(MAXALLELES, 1)), 0.0);
  a.R.assign(N, 0.0);
  // The recoding and phase settings of the run; the starting ancestry it
  // would draw is not kept.
  Initialization(a.Genotypes.data(), a.Individual.data(), a.Translation.data(), a.NumAlleles.data(), nullptr,
                 a.PhaseInfo.data());
  SaveMissingPattern(a.Genotypes.data(), a.Missing);
  ReadParameters(DATAFILE + "_ests", a.NumAlleles.data(), a.Q.data(), a.R.data(), a.P.data(), a.Individual.data(),
                 &resultRead, a.Translation.data());
  if (!AllocateScanWork(a.Work, threads)) {
    std::fprintf(stderr, "vendalor-assoc: not enough memory for the HMM of %d loci on %d threads.\n", NUMLOCI, threads);
    std::exit(1);
  }
  PrepareScanTables(a.Work, a.P.data(), a.NumAlleles.data());

  a.Model = ModelOf(a);
}
