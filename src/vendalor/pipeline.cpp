#include "vendalor/pipeline.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/arrays.h"
#include "base/genotypes.h"
#include "base/memory.h"
#include "base/outfiles.h"
#include "datain/datain.h"
#include "engine/cluster.h"
#include "engine/workers.h"
#include "params/cmdline.h"
#include "parser/parser.h"
#include "ran/ran.h"
#include "vendalor/bootstrap.h"
#include "vendalor/driver.h"
#include "vendalor/estimates.h"
#include "vendalor/extremes.h"
#include "vendalor/init.h"
#include "vendalor/record.h"
#include "vendalor/scan.h"
#include "vendalor/series.h"
#include "vendalor/stats.h"

namespace {

// Every array of the run, owned here for the whole process.
struct RunArrays {
  // First group: sized by the configuration. The genotypes take one byte
  // per allele copy, unless a locus has more alleles than a byte can index:
  // then the second group adds the general layout.
  GenotypeTable Genotypes;
  std::vector<int> PhaseModel, NonPolyAlleles;
  std::vector<double> MapDistances, PhaseInfo;
  std::vector<std::string> MarkerNames, NonPolyNames;
  std::vector<IndividualRecord> Individual;
  // Of SavedGenotypes only the missing pattern is kept.
  MissingPattern Missing;
  // Second group: sized once MAXALLELES is known.
  std::vector<int> Translation, NumAlleles;
  std::vector<double> Q, P, R;
  // Third group: the result series and the scan's work: the buffers of every
  // worker thread and of the individuals in flight. They take the place of
  // the arrays of one value per individual and locus that are only ever used
  // one individual at a time (LocusAncestry, SimAncestry, IndBootMean,
  // IndBootVar) and of the HMM work arrays.
  ScanWork Work;
  std::vector<double> CaseAncestry, ControlAncestry, CaseBootVar, ControlBootVar;
  std::vector<double> CaseTest, ControlTest, CaseControlTest, CaseExtremes, CaseControlExtremes;
};

// An array the run no longer holds in full still fails its group when its
// count is negative, as it did when it was allocated.
bool CountValid(__int128 count) { return count >= 0; }

[[noreturn]] void MemoryFailure() {
  std::printf("Error in assigning memory (not enough space?)\n");
  Kill();
}

bool AllocateFirstGroup(RunArrays& a) {
  // Without phase rows in the data file every individual has the same phase
  // values (none, or 0.5 after initialization): one shared row holds them.
  PhaseInfoRows = PHASEINFO != 0 ? 0 : 1;
  bool ok = Allocate(a.Genotypes.Compact, Count({NUMINDS, LINES, NUMLOCI})) &&
            CountValid(Count({NUMINDS, LINES, NUMLOCI})) &&
            Allocate(a.Missing.Bits, Count({NUMINDS, LINES, static_cast<long long>(MissingWords())})) &&
            Allocate(a.Missing.Observed, Count({NUMINDS, LINES})) && Allocate(a.MapDistances, Count({NUMLOCI})) &&
            Allocate(a.PhaseInfo, Count({PHASEINFO != 0 ? NUMINDS : 1, NUMLOCI})) &&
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
         CountValid(Count({NUMINDS, LINES, NUMLOCI})) &&
         (MAXALLELES <= kCompactAlleles || Allocate(a.Genotypes.GeneralStore, Count({NUMINDS, LINES, NUMLOCI}))) &&
         Allocate(a.Q, Count({NUMINDS, MAXPOPS})) && Allocate(a.P, Count({NUMLOCI, MAXPOPS, MAXALLELES})) &&
         Allocate(a.R, Count({NUMINDS})) && CountValid(ancestry);
}

// Releases the arrays of the first two groups on the memory-failure path.
template <class... Arrays>
void Release(Arrays&... arrays) {
  (std::vector<typename Arrays::value_type>().swap(arrays), ...);
}
void FreeAll(RunArrays& a) {
  a.Genotypes.ReleaseWide();
  Release(a.Genotypes.Compact, a.Genotypes.GeneralStore, a.PhaseModel, a.NonPolyAlleles, a.MapDistances, a.PhaseInfo,
          a.MarkerNames, a.NonPolyNames, a.Individual, a.Missing.Bits, a.Missing.Observed, a.Translation, a.NumAlleles,
          a.Q, a.P, a.R);
}

bool AllocateThirdGroup(RunArrays& a, int threads) {
  const bool unphased = PHASED == 0;
  const __int128 work = unphased ? Count({NUMLOCI, MAXPOPS, MAXPOPS}) : Count({NUMLOCI, LINES, MAXPOPS});
  const __int128 scale = unphased ? Count({NUMLOCI}) : Count({NUMLOCI, LINES});
  const __int128 boot = unphased ? Count({NUMINDS, NUMLOCI}) : Count({NUMINDS, LINES, NUMLOCI});
  // ForwardProbs and the other work arrays, IndBootMean and IndBootVar; the
  // replicate values (RepValues) of the individuals in flight are part of
  // the scan's work, and empty when MCREPS is negative.
  bool ok = CountValid(work) && CountValid(scale) && CountValid(boot) && AllocateScanWork(a.Work, threads);
  for (std::vector<double>* series : {&a.CaseAncestry, &a.ControlAncestry, &a.CaseBootVar, &a.ControlBootVar,
                                      &a.CaseTest, &a.ControlTest, &a.CaseControlTest})
    ok = ok && Allocate(*series, Count({NUMLOCI}));
  return ok && Allocate(a.CaseExtremes, Count({EXTREMES}), true) &&
         Allocate(a.CaseControlExtremes, Count({EXTREMES}), true);
}

// The ranks of a cluster start the random source where rank 0's does (its
// clock seeds it under RANDOMIZE).
void ShareSourceState() {
  Cluster* c = ActiveCluster();
  if (c == nullptr) return;
  uint32_t state = SourceState();
  c->Broadcast(0, &state, sizeof state);
  SeedSource(state);
}

// The checksum of everything the scan reads, the settings first: the ranks
// of a cluster must all hold the same.
template <class T>
uint64_t HashArray(uint64_t hash, const std::vector<T>& v) {
  return HashBytes(hash, v.data(), v.size() * sizeof(T));
}
uint64_t ScanInputsHash(const RunArrays& a, const std::vector<std::pair<std::string, std::string>>& settings) {
  uint64_t h = kHashStart;
  for (const auto& [key, value] : settings) {
    h = HashBytes(h, key.c_str(), key.size() + 1);
    h = HashBytes(h, value.c_str(), value.size() + 1);
  }
  h = HashArray(h, a.Genotypes.Compact);
  h = HashArray(h, a.Genotypes.GeneralStore);
  h = HashArray(h, a.Missing.Bits);
  h = HashArray(h, a.Missing.Observed);
  h = HashArray(h, a.PhaseModel);
  h = HashArray(h, a.MapDistances);
  h = HashArray(h, a.PhaseInfo);
  for (const IndividualRecord& r : a.Individual) {
    const int fields[] = {r.Population, r.PopFlag, r.Phenotype};
    h = HashBytes(h, fields, sizeof fields);
  }
  h = HashArray(h, a.Translation);
  h = HashArray(h, a.NumAlleles);
  h = HashArray(h, a.Q);
  h = HashArray(h, a.P);
  h = HashArray(h, a.R);
  const uint32_t state = SourceState();
  h = HashBytes(h, &state, sizeof state);
  return h == 0 ? 1 : h;
}

void PrintUsage() {
  std::printf(
      "Usage: vendalor [-m MAINPARAMS] [-e EXTRAPARAMS] [-i DATAFILE] [-o OUTFILE]\n"
      "                [-K MAXPOPS] [-L NUMLOCI] [-N NUMINDS] [-T WHICHTEST]\n"
      "                [-R MCREPS] [-H PHASED] [-X EXTREMES] [--threads N]\n"
      "       vendalor -h | --help | --version\n"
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
      "  --threads N  threads of the scan (wins over VENDALOR_THREADS)\n"
      "  -h, --help   this text;  --version  the version\n"
      "\n"
      "Threads: by default the scan runs on every CPU the process may use (its CPU\n"
      "affinity, held to the CPU quota of its control group). The environment\n"
      "variable VENDALOR_THREADS, or --threads, sets another number; 1 runs\n"
      "everything on one thread. The results are the same for any number.\n"
      "\n"
      "Parameter files hold lines \"#define KEY VALUE\".\n"
      "\n"
      "Input files, in the working folder:\n"
      "  DATAFILE       the genotype data\n"
      "  DATAFILE_f     the result file of a two-cluster run of the clustering program,\n"
      "                 or of vendalor-fit (the estimates fitted from the data file)\n"
      "Files written:\n"
      "  DATAFILE_ests  the estimates converted from DATAFILE_f\n"
      "  debugdatain    the estimates as loaded\n"
      "  OUTFILE_acas, OUTFILE_actr        mean ancestry of cases, controls per locus\n"
      "  OUTFILE_test1, OUTFILE_test_ctr   cases-only and control-only statistics\n"
      "  OUTFILE_test2                     case-control statistic\n"
      "  OUTFILE_extrs1, OUTFILE_extrs2    genome-wide extremes per replicate\n"
      "  OUTFILE_run.tsv                   the record of the run: settings, inputs, series\n");
}

}  // namespace

int RunVendalor(int argc, char** argv) {
  switch (RequestOnCommandLine(argc, argv)) {
    case CommandLineRequest::Help:
      PrintUsage();
      return 0;
    case CommandLineRequest::Version:
      std::printf("Vendalor %s\n", kVersionText);
      return 0;
    case CommandLineRequest::Run:
      break;
  }
  const std::time_t started = std::time(nullptr);
  Welcome(stdout);
  CheckOptionWords(argc, argv);
  const int threads = ThreadSetting(ThreadsOption(argc, argv));
  GetParams(argc, argv);
  CheckParamCombinations();
  const std::vector<std::pair<std::string, std::string>> settings = ParameterValues();
  const std::string acasFile = OUTFILE + "_acas", actrFile = OUTFILE + "_actr", test1File = OUTFILE + "_test1",
                    testCtrFile = OUTFILE + "_test_ctr", test2File = OUTFILE + "_test2",
                    extrs1File = OUTFILE + "_extrs1", extrs2File = OUTFILE + "_extrs2";
  // Under a cluster only rank 0 writes files: the outputs, the estimates
  // file (which the other ranks read once it is complete) and debugdatain.
  Cluster* cluster = ActiveCluster();
  const bool leads = LeadsRun();
  if (leads) PrepareOutputs(acasFile);

  const ResultContents resultRead = leads ? parsePlovenOut(DATAFILE) : ResultContents();
  const std::string estimatesFile = DATAFILE + "_ests";

  RunArrays a;
  if (!AllocateFirstGroup(a)) MemoryFailure();
  // The phase model of every unphased diploid: independent phase when
  // MARKOVPHASE is 0, Markov phase otherwise.
  for (int& flag : a.PhaseModel) flag = MARKOVPHASE == 0 ? 1 : 0;

  if (cluster != nullptr) cluster->MarkConsole();
  std::printf("\nReading data file \"%s\" ...\n\n", DATAFILE.c_str());
  // The data file is read, and its alleles recoded, on the scan's threads.
  SetDataReading(DataReading{threads});
  ReadInputFile(DATAFILE, a.Genotypes, a.MapDistances.data(), a.MarkerNames.data(), a.Individual.data(),
                a.PhaseInfo.data(), a.NonPolyAlleles.data(), a.NonPolyNames.data());
  if (a.Genotypes.Failed()) {
    FreeAll(a);
    MemoryFailure();
  }
  MAXALLELES = FindMaxAlleles(a.Genotypes);

  if (!AllocateSecondGroup(a)) {
    FreeAll(a);
    MemoryFailure();
  }
  if (cluster != nullptr) cluster->Checkpoint(0, false);
  if (RANDOMIZE != 0) Randomize();
  ShareSourceState();
  // The starting ancestry states are drawn but not kept: nothing reads them.
  Initialization(a.Genotypes, a.Individual.data(), a.Translation.data(), a.NumAlleles.data(), nullptr,
                 a.PhaseInfo.data());
  std::printf("\n\n--------------------------------------\n\n");
  std::printf("Finished initialization. \n");

  if (!AllocateThirdGroup(a, threads)) MemoryFailure();
  SaveMissingPattern(a.Genotypes, a.Missing);
  ReadParameters(estimatesFile, a.NumAlleles.data(), a.Q.data(), a.R.data(), a.P.data(), a.Individual.data(),
                 leads ? &resultRead : nullptr, a.Translation.data());
  if (cluster != nullptr) cluster->Checkpoint(ScanInputsHash(a, settings), true);
  PrepareScanTables(a.Work, a.P.data(), a.NumAlleles.data());
  WorkerPool pool(threads);
  a.Work.Pool = &pool;
  const ScanModel model = ModelOf(a);

  // Every rank runs every stage; rank 0 alone writes the series.
  auto save = [&](const std::string& path, const double* values, int count) {
    if (leads) SaveSeries(path, values, count);
  };
  const bool caseControl = WHICHTEST == 2;
  const InformedGroups informed = InformedOf(model, caseControl);
  std::printf("Estimating ancestry proportions in cases ... \n");
  GetGenomeValues(1, a.CaseAncestry.data(), model, a.Work);
  save(acasFile, a.CaseAncestry.data(), NUMLOCI);
  if (caseControl) {
    std::printf("Estimating ancestry proportions in controls ... \n");
    GetGenomeValues(0, a.ControlAncestry.data(), model, a.Work);
    save(actrFile, a.ControlAncestry.data(), NUMLOCI);
  }
  const double caseMean = GenomeMean(a.CaseAncestry.data());
  const double controlMean = caseControl ? GenomeMean(a.ControlAncestry.data()) : 0.0;

  std::printf("Running parametric bootstrap in cases (%d reps) ... \n", MCREPS);
  GetGenomeMoments(1, a.CaseBootVar.data(), model, a.Work);
  std::printf("Computing cases-only tests ... \n");
  GetTest1(a.CaseTest.data(), caseMean, a.CaseAncestry.data(), a.CaseBootVar.data());
  ClearUninformed(a.CaseTest.data(), informed.cases.data());
  save(test1File, a.CaseTest.data(), NUMLOCI);

  if (caseControl) {
    std::printf("Running parametric bootstrap in controls (%d reps) ... \n", MCREPS);
    GetGenomeMoments(0, a.ControlBootVar.data(), model, a.Work);
    std::printf("Computing control-only tests ... \n");
    GetTest1(a.ControlTest.data(), controlMean, a.ControlAncestry.data(), a.ControlBootVar.data());
    ClearUninformed(a.ControlTest.data(), informed.controls.data());
    save(testCtrFile, a.ControlTest.data(), NUMLOCI);
    std::printf("Computing case-control tests ... \n");
    GetTest2(a.CaseControlTest.data(), caseMean, controlMean, a.CaseAncestry.data(), a.ControlAncestry.data(),
             a.CaseBootVar.data(), a.ControlBootVar.data());
    ClearUninformed(a.CaseControlTest.data(), informed.pair.data());
    save(test2File, a.CaseControlTest.data(), NUMLOCI);
  }

  if (EXTREMES > 0) {
    ExtremeArrays e{&model,
                    &a.Work,
                    a.CaseAncestry.data(),
                    a.ControlAncestry.data(),
                    a.CaseTest.data(),
                    a.CaseControlTest.data(),
                    a.CaseBootVar.data(),
                    a.ControlBootVar.data(),
                    a.CaseExtremes.data(),
                    a.CaseControlExtremes.data(),
                    informed.cases.data(),
                    informed.pair.data()};
    RunExtremeReplicates(e);
    save(extrs1File, a.CaseExtremes.data(), EXTREMES);
    if (caseControl) save(extrs2File, a.CaseControlExtremes.data(), EXTREMES);
  }

  if (leads) FinishRun(RunFacts{argc, argv, started, threads, settings});
  std::printf("\n All done. \n");
  return 0;
}
