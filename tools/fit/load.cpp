// The data of a run, read through the program's own readers: parameter files
// and options, the data file, the allele recoding and the phase settings of
// the initialization.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "datain/datain.h"
#include "fit/fit_load.h"
#include "params/params.h"
#include "vendalor/driver.h"
#include "vendalor/init.h"

void LoadFitData(int argc, char** argv, FitData& d) {
  GetParams(argc, argv);
  CheckParamCombinations();
  RequireDiploid();
  if (MAXPOPS != 2) {
    std::fprintf(stderr,
                 "vendalor-fit: MAXPOPS is %d; the fit estimates the two-population model that the scan uses. "
                 "Set MAXPOPS to 2 in the parameter files or give -K 2.\n",
                 MAXPOPS);
    std::exit(1);
  }
  const std::size_t N = static_cast<std::size_t>(NUMINDS), L = static_cast<std::size_t>(NUMLOCI);
  std::vector<int> Genotypes(N * LINES * L, 0),
      NonPolyAlleles(static_cast<std::size_t>(std::max(0, NONPOLYMORPHICMARKERS)));
  // Phase information is read with a phase column (PHASEINFO) and set for
  // unphased data; phased data without the column leave it untouched.
  const bool phaseTable = PHASED == 0 || PHASEINFO != 0;
  std::vector<double> MapDistances(L, 0.0), PhaseInfo(phaseTable ? N * L : 1, 0.0);
  std::vector<std::string> MarkerNames(L), NonPolyNames(NonPolyAlleles.size());
  std::vector<IndividualRecord> Individual(N);

  std::printf("\nReading data file \"%s\" ...\n\n", DATAFILE.c_str());
  ReadInputFile(DATAFILE, Genotypes.data(), MapDistances.data(), MarkerNames.data(), Individual.data(),
                PhaseInfo.data(), NonPolyAlleles.data(), NonPolyNames.data());
  MAXALLELES = FindMaxAlleles(Genotypes.data());
  std::vector<int> Translation(L * static_cast<std::size_t>(MAXALLELES), 0), NumAlleles(L, 0);
  // The same recoding and phase settings as the run that will load the
  // estimates; the starting ancestry it draws is not kept.
  Initialization(Genotypes.data(), Individual.data(), Translation.data(), NumAlleles.data(), nullptr, PhaseInfo.data());

  d.numInds = NUMINDS;
  d.numLoci = NUMLOCI;
  d.lines = LINES;
  d.phased = PHASED != 0;
  d.missing = -1;
  d.NumAlleles = NumAlleles;
  d.AlleleStart.assign(L, 0);
  d.totalAlleles = 0;
  for (std::size_t l = 0; l < L; ++l) {
    d.AlleleStart[l] = d.totalAlleles;
    d.totalAlleles += NumAlleles[l];
  }
  d.Translation.assign(static_cast<std::size_t>(d.totalAlleles), 0);
  for (std::size_t l = 0; l < L; ++l)
    for (int a = 0; a < NumAlleles[l]; ++a)
      d.Translation[static_cast<std::size_t>(d.AlleleStart[l] + a)] =
          Translation[TranslationIndex(static_cast<int>(l), a)];
  // The recoded missing value becomes -1 here.
  d.Observed.assign(N, 0);
  d.ObservedAtLocus.assign(L, 0);
  // Row by row without branches, so that the loop runs in vector registers.
  const int missing = MISSING;
  int* locusSeen = d.ObservedAtLocus.data();
  for (std::size_t i = 0; i < N; ++i)
    for (int k = 0; k < LINES; ++k) {
      int* row = Genotypes.data() + GenoIndex(static_cast<int>(i), k, 0);
      int seen = 0;
      for (std::size_t l = 0; l < L; ++l) {
        const int absent = row[l] == missing ? 1 : 0;
        row[l] = absent != 0 ? -1 : row[l];
        seen += 1 - absent;
        locusSeen[l] += 1 - absent;
      }
      d.Observed[i] += seen;
    }
  d.Genotypes = std::move(Genotypes);
  CompactGenotypes(d);
  d.MapDistances = std::move(MapDistances);
  if (!d.phased) {
    d.PhaseInfo = std::move(PhaseInfo);
    // Independent phase when MARKOVPHASE is 0, Markov phase otherwise, as
    // the run sets it.
    d.PhaseModel.assign(N, MARKOVPHASE == 0 ? 1 : 0);
  }
  d.Labels.assign(N, "");
  d.Population.assign(N, 0);
  for (std::size_t i = 0; i < N; ++i) {
    d.Labels[i] = Individual[i].Label;
    d.Population[i] = POPDATA != 0 ? Individual[i].Population : 0;
  }
  d.MarkerNames = std::move(MarkerNames);
}
