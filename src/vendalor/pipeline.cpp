#include "vendalor/pipeline.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "datain/datain.h"
#include "parser/parser.h"
#include "ran/ran.h"
#include "vendalor/arrays.h"
#include "vendalor/bootstrap.h"
#include "vendalor/driver.h"
#include "vendalor/estimates.h"
#include "vendalor/extremes.h"
#include "vendalor/init.h"
#include "vendalor/scan.h"
#include "vendalor/series.h"
#include "vendalor/stats.h"

namespace {

// Every array of the run, owned here for the whole process.
struct RunArrays {
  // First group: sized by the configuration.
  std::vector<int> Genotypes, SavedGenotypes, PhaseModel, NonPolyAlleles;
  std::vector<double> MapDistances, PhaseInfo;
  std::vector<std::string> MarkerNames, NonPolyNames;
  std::vector<IndividualRecord> Individual;
  // Second group: sized once MAXALLELES is known.
  std::vector<int> Translation, NumAlleles, SimAncestry;
  std::vector<double> Q, P, R, LocusAncestry;
  // Third group: the scan's work arrays and result series.
  std::vector<double> ForwardProbs, BackwardProbs, CondProbs, ScaleFactors, RepValues, IndBootMean, IndBootVar;
  std::vector<double> CaseAncestry, ControlAncestry, CaseBootVar, ControlBootVar;
  std::vector<double> CaseTest, ControlTest, CaseControlTest, CaseExtremes, CaseControlExtremes;
};

// Bytes of physical memory: an array larger than this cannot be used even
// where the system would promise it.
unsigned long long PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<unsigned long long>::max();
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
}

// The element count of an array as the exact product of run parameters.
__int128 Count(std::initializer_list<long long> factors) {
  __int128 product = 1;
  for (long long f : factors) {
    product *= f;
    // Past 2^64 elements nothing can be allocated; stop growing so the
    // product cannot wrap.
    if (product > static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
      return static_cast<__int128>(std::numeric_limits<uint64_t>::max());
    if (product < -static_cast<__int128>(std::numeric_limits<uint64_t>::max()))
      return -1;
  }
  return product;
}

// Bytes of the run's arrays allocated so far. The arrays live side by side
// until the end, so it is their sum that must fit in physical memory.
unsigned __int128 allocatedBytes = 0;

// Allocates `count` zero-filled elements. A negative count, or one that does
// not fit in memory beside the arrays already allocated, is a failure; with
// `emptyIfNegative` a negative count gives an empty array instead.
template <class T>
bool Allocate(std::vector<T>& array, __int128 count, bool emptyIfNegative = false) {
  if (count < 0) {
    if (!emptyIfNegative) return false;
    count = 0;
  }
  const unsigned __int128 bytes = static_cast<unsigned __int128>(count) * sizeof(T);
  if (allocatedBytes + bytes > PhysicalMemory() || static_cast<unsigned __int128>(count) > array.max_size())
    return false;
  try {
    array.assign(static_cast<std::size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  allocatedBytes += bytes;
  return true;
}

[[noreturn]] void MemoryFailure() {
  std::printf("Error in assigning memory (not enough space?)\n");
  Kill();
}

bool AllocateFirstGroup(RunArrays& a) {
  bool ok = Allocate(a.Genotypes, Count({NUMINDS, LINES, NUMLOCI})) &&
            Allocate(a.SavedGenotypes, Count({NUMINDS, LINES, NUMLOCI})) &&
            Allocate(a.MapDistances, Count({NUMLOCI})) && Allocate(a.PhaseInfo, Count({NUMINDS, NUMLOCI})) &&
            Allocate(a.MarkerNames, Count({NUMLOCI})) && Allocate(a.Individual, Count({NUMINDS}));
  if (ok && LINES == 2 && PHASED == 0) ok = Allocate(a.PhaseModel, Count({NUMINDS}));
  if (ok && NONPOLYMORPHICMARKERS > 0)
    ok = Allocate(a.NonPolyAlleles, Count({NONPOLYMORPHICMARKERS})) &&
         Allocate(a.NonPolyNames, Count({NONPOLYMORPHICMARKERS}));
  return ok;
}

bool AllocateSecondGroup(RunArrays& a) {
  const __int128 ancestry =
      PHASED == 0 ? Count({NUMINDS, MAXPOPS, NUMLOCI, MAXPOPS}) : Count({NUMINDS, LINES, NUMLOCI, MAXPOPS});
  return Allocate(a.Translation, Count({NUMLOCI, MAXALLELES})) && Allocate(a.NumAlleles, Count({NUMLOCI})) &&
         Allocate(a.SimAncestry, Count({NUMINDS, LINES, NUMLOCI})) && Allocate(a.Q, Count({NUMINDS, MAXPOPS})) &&
         Allocate(a.P, Count({NUMLOCI, MAXPOPS, MAXALLELES})) && Allocate(a.R, Count({NUMINDS})) &&
         Allocate(a.LocusAncestry, ancestry);
}

// Releases the arrays of the first two groups on the memory-failure path.
void FreeAll(RunArrays& a) { a = RunArrays(); }

bool AllocateThirdGroup(RunArrays& a) {
  const bool unphased = PHASED == 0;
  const __int128 work = unphased ? Count({NUMLOCI, MAXPOPS, MAXPOPS}) : Count({NUMLOCI, LINES, MAXPOPS});
  const __int128 scale = unphased ? Count({NUMLOCI}) : Count({NUMLOCI, LINES});
  const __int128 reps = unphased ? Count({NUMLOCI, MCREPS}) : Count({NUMLOCI, LINES, MCREPS});
  const __int128 boot = unphased ? Count({NUMINDS, NUMLOCI}) : Count({NUMINDS, LINES, NUMLOCI});
  bool ok = Allocate(a.ForwardProbs, work) && Allocate(a.BackwardProbs, work) && Allocate(a.CondProbs, work) &&
            Allocate(a.ScaleFactors, scale) && Allocate(a.RepValues, reps, true) &&
            Allocate(a.IndBootMean, boot) && Allocate(a.IndBootVar, boot);
  for (std::vector<double>* series : {&a.CaseAncestry, &a.ControlAncestry, &a.CaseBootVar, &a.ControlBootVar,
                                      &a.CaseTest, &a.ControlTest, &a.CaseControlTest})
    ok = ok && Allocate(*series, Count({NUMLOCI}));
  return ok && Allocate(a.CaseExtremes, Count({EXTREMES}), true) &&
         Allocate(a.CaseControlExtremes, Count({EXTREMES}), true);
}

// The observed scan of one group: mean posterior ancestry per locus.
void ScanGroup(RunArrays& a, int phenotype, std::vector<double>& series) {
  GetGenomeValues(phenotype, series.data(), a.Individual.data(), a.LocusAncestry.data(), a.R.data(),
                  a.MapDistances.data(), a.ForwardProbs.data(), a.BackwardProbs.data(), a.CondProbs.data(),
                  a.ScaleFactors.data(), a.PhaseInfo.data(), a.P.data(), a.Q.data(), a.Genotypes.data(),
                  a.PhaseModel.data());
}

// The bootstrap of one group: the null variance of its mean per locus.
void BootstrapGroup(RunArrays& a, int phenotype, std::vector<double>& variance) {
  GetGenomeMoments(phenotype, variance.data(), a.Individual.data(), a.SimAncestry.data(), a.LocusAncestry.data(),
                   a.R.data(), a.MapDistances.data(), a.ForwardProbs.data(), a.BackwardProbs.data(),
                   a.CondProbs.data(), a.ScaleFactors.data(), a.PhaseInfo.data(), a.P.data(), a.Q.data(),
                   a.Genotypes.data(), a.SavedGenotypes.data(), a.PhaseModel.data(), a.RepValues.data(),
                   a.IndBootMean.data(), a.IndBootVar.data(), a.NumAlleles.data());
}

void PrintUsage() {
  std::printf(
      "Usage: vendalor [-m MAINPARAMS] [-e EXTRAPARAMS] [-i DATAFILE] [-o OUTFILE]\n"
      "                [-K MAXPOPS] [-L NUMLOCI] [-N NUMINDS] [-T WHICHTEST]\n"
      "                [-R MCREPS] [-H PHASED] [-X EXTREMES]\n"
      "       vendalor --help | --version\n"
      "\n"
      "Admixture mapping: scans the genome of admixed cases (and controls) for loci\n"
      "whose ancestry departs from the genome-wide ancestry.\n"
      "\n"
      "Options (each overrides the parameter files):\n"
      "  -m NAME   main parameter file (default mainparams)\n"
      "  -e NAME   extra parameter file (default extraparams)\n"
      "  -i NAME   genotype data file (INFILE)\n"
      "  -o NAME   prefix of the output files (OUTFILE, default output)\n"
      "  -K n      MAXPOPS, the number of ancestral populations (must be 2)\n"
      "  -L n      NUMLOCI, the number of markers\n"
      "  -N n      NUMINDS, the number of individuals\n"
      "  -T n      WHICHTEST: 2 for case-control, otherwise cases-only\n"
      "  -R n      MCREPS, bootstrap replicates per individual\n"
      "  -H n      PHASED: 1 phased data, 0 unphased diploid data\n"
      "  -X n      EXTREMES, extreme-value replicates of the whole sample\n"
      "\n"
      "Parameter files hold lines \"#define KEY VALUE\".\n"
      "\n"
      "Input files, in the working folder:\n"
      "  DATAFILE       the genotype data\n"
      "  DATAFILE_f     the result file of a two-cluster run of the clustering program\n"
      "Files written:\n"
      "  DATAFILE_ests  the estimates converted from DATAFILE_f\n"
      "  debugdatain    the estimates as loaded\n"
      "  OUTFILE_acas, OUTFILE_actr        mean ancestry of cases, controls per locus\n"
      "  OUTFILE_test1, OUTFILE_test_ctr   cases-only and control-only statistics\n"
      "  OUTFILE_test2                     case-control statistic\n"
      "  OUTFILE_extrs1, OUTFILE_extrs2    genome-wide extremes per replicate\n");
}

}  // namespace

int RunVendalor(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Vendalor %s\n", kVersionText);
    return 0;
  }
  Welcome(stdout);
  GetParams(argc, argv);
  CheckParamCombinations();

  parsePlovenOut(DATAFILE);
  const std::string estimatesFile = DATAFILE + "_ests";
  const std::string acasFile = OUTFILE + "_acas", actrFile = OUTFILE + "_actr", test1File = OUTFILE + "_test1",
                    testCtrFile = OUTFILE + "_test_ctr", test2File = OUTFILE + "_test2",
                    extrs1File = OUTFILE + "_extrs1", extrs2File = OUTFILE + "_extrs2";

  RunArrays a;
  if (!AllocateFirstGroup(a)) MemoryFailure();
  // The phase model of every unphased diploid: independent phase when
  // MARKOVPHASE is 0, Markov phase otherwise.
  for (int& flag : a.PhaseModel) flag = MARKOVPHASE == 0 ? 1 : 0;

  std::printf("\nReading data file \"%s\" ...\n\n", DATAFILE.c_str());
  ReadInputFile(DATAFILE, a.Genotypes.data(), a.MapDistances.data(), a.MarkerNames.data(), a.Individual.data(),
                a.PhaseInfo.data(), a.NonPolyAlleles.data(), a.NonPolyNames.data());
  MAXALLELES = FindMaxAlleles(a.Genotypes.data());

  if (!AllocateSecondGroup(a)) {
    FreeAll(a);
    MemoryFailure();
  }
  if (RANDOMIZE != 0) Randomize();
  Initialization(a.Genotypes.data(), a.Individual.data(), a.Translation.data(), a.NumAlleles.data(),
                 a.SimAncestry.data(), a.PhaseInfo.data());
  std::printf("\n\n--------------------------------------\n\n");
  std::printf("Finished initialization. \n");

  if (!AllocateThirdGroup(a)) MemoryFailure();
  a.SavedGenotypes = a.Genotypes;
  ReadParameters(estimatesFile, a.NumAlleles.data(), a.Q.data(), a.R.data(), a.P.data(), a.Individual.data());

  const bool caseControl = WHICHTEST == 2;
  std::printf("Estimating ancestry proportions in cases ... \n");
  ScanGroup(a, 1, a.CaseAncestry);
  SaveSeries(acasFile, a.CaseAncestry.data(), NUMLOCI);
  if (caseControl) {
    std::printf("Estimating ancestry proportions in controls ... \n");
    ScanGroup(a, 0, a.ControlAncestry);
    SaveSeries(actrFile, a.ControlAncestry.data(), NUMLOCI);
  }
  const double caseMean = GenomeMean(a.CaseAncestry.data());
  const double controlMean = caseControl ? GenomeMean(a.ControlAncestry.data()) : 0.0;

  std::printf("Running parametric bootstrap in cases (%d reps) ... \n", MCREPS);
  BootstrapGroup(a, 1, a.CaseBootVar);
  std::printf("Computing cases-only tests ... \n");
  GetTest1(a.CaseTest.data(), caseMean, a.CaseAncestry.data(), a.CaseBootVar.data());
  SaveSeries(test1File, a.CaseTest.data(), NUMLOCI);

  if (caseControl) {
    std::printf("Running parametric bootstrap in controls (%d reps) ... \n", MCREPS);
    BootstrapGroup(a, 0, a.ControlBootVar);
    std::printf("Computing control-only tests ... \n");
    GetTest1(a.ControlTest.data(), controlMean, a.ControlAncestry.data(), a.ControlBootVar.data());
    SaveSeries(testCtrFile, a.ControlTest.data(), NUMLOCI);
    std::printf("Computing case-control tests ... \n");
    GetTest2(a.CaseControlTest.data(), caseMean, controlMean, a.CaseAncestry.data(), a.ControlAncestry.data(),
             a.CaseBootVar.data(), a.ControlBootVar.data());
    SaveSeries(test2File, a.CaseControlTest.data(), NUMLOCI);
  }

  if (EXTREMES > 0) {
    ExtremeArrays e{a.Individual.data(),   a.Q.data(),
                    a.R.data(),            a.P.data(),
                    a.MapDistances.data(), a.PhaseInfo.data(),
                    a.PhaseModel.data(),   a.SavedGenotypes.data(),
                    a.NumAlleles.data(),   a.Genotypes.data(),
                    a.SimAncestry.data(),  a.LocusAncestry.data(),
                    a.ForwardProbs.data(), a.BackwardProbs.data(),
                    a.CondProbs.data(),    a.ScaleFactors.data(),
                    a.CaseAncestry.data(), a.ControlAncestry.data(),
                    a.CaseTest.data(),     a.CaseControlTest.data(),
                    a.CaseBootVar.data(),  a.ControlBootVar.data(),
                    a.CaseExtremes.data(), a.CaseControlExtremes.data()};
    RunExtremeReplicates(e);
    SaveSeries(extrs1File, a.CaseExtremes.data(), EXTREMES);
    if (caseControl) SaveSeries(extrs2File, a.CaseControlExtremes.data(), EXTREMES);
  }

  std::printf("\n All done. \n");
  return 0;
}
