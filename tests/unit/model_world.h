// A small run for the scan tests: the run parameters are set by the test,
// then Allocate() gives every array the shape the run pipeline gives it, and
// the scan stages run on it with the work Prepare() makes.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/arrays.h"
#include "engine/workers.h"
#include "params/params.h"
#include "vendalor/bootstrap.h"
#include "vendalor/hmm.h"
#include "vendalor/scan.h"
#include "vendalor/scanwork.h"
#include "vendalor/simulate.h"

struct ModelWorld {
  std::vector<int> Genotypes, SavedGenotypes, SimAncestry, PhaseModel, NumAlleles;
  std::vector<double> MapDistances, PhaseInfo, Q, P, R, LocusAncestry;
  std::vector<double> ForwardProbs, BackwardProbs, CondProbs, ScaleFactors;
  std::vector<IndividualRecord> Individual;
  // The scan's work, made by Prepare.
  MissingPattern Missing;
  std::unique_ptr<ScanWork> Work;
  std::unique_ptr<WorkerPool> Pool;

  // Zero-filled arrays from NUMINDS, NUMLOCI, LINES, MAXPOPS, MAXALLELES,
  // PHASED and MCREPS; PhaseModel only for unphased diploids.
  void Allocate() {
    const std::size_t inds = NUMINDS, loci = NUMLOCI, lines = LINES, pops = MAXPOPS, alleles = MAXALLELES;
    const bool unphased = PHASED == 0;
    Genotypes.assign(inds * lines * loci, 0);
    SavedGenotypes.assign(inds * lines * loci, 0);
    SimAncestry.assign(inds * lines * loci, 0);
    PhaseModel.assign(lines == 2 && unphased ? inds : 0, 0);
    NumAlleles.assign(loci, static_cast<int>(alleles));
    MapDistances.assign(loci, 0.0);
    PhaseInfo.assign(inds * loci, 0.0);
    Q.assign(inds * pops, 0.0);
    P.assign(loci * pops * alleles, 0.0);
    R.assign(inds, 0.0);
    LocusAncestry.assign(unphased ? inds * pops * loci * pops : inds * lines * loci * pops, 0.0);
    const std::size_t work = unphased ? loci * pops * pops : loci * lines * pops;
    ForwardProbs.assign(work, 0.0);
    BackwardProbs.assign(work, 0.0);
    CondProbs.assign(work, 0.0);
    ScaleFactors.assign(unphased ? loci : loci * lines, 0.0);
    Individual.assign(inds, IndividualRecord{});
    Missing.Bits.assign(inds * lines * MissingWords(), 0);
    Missing.Observed.assign(inds * lines, 0);
  }

  // What the scan stages read; the missing pattern is SavedGenotypes'.
  ScanModel Model() const { return ModelOf(*this); }

  // The scan's work for `threads` threads, as the run pipeline makes it
  // (after the estimates are in place).
  void Prepare(int threads) {
    SaveMissingPattern(SavedGenotypes.data(), Missing);
    Work = std::make_unique<ScanWork>();
    if (!AllocateScanWork(*Work, threads)) std::abort();
    PrepareScanTables(*Work, P.data(), NumAlleles.data());
    Pool = std::make_unique<WorkerPool>(threads);
    Work->Pool = Pool.get();
  }

  int& Geno(int i, int copy, int locus) { return Genotypes[GenoIndex(i, copy, locus)]; }
  double& Freq(int locus, int pop, int allele) { return P[PIndex(locus, pop, allele)]; }

  void RunHMM(int i) {
    MyHMM(i, Individual.data(), LocusAncestry.data(), R.data(), MapDistances.data(), ForwardProbs.data(),
          BackwardProbs.data(), CondProbs.data(), ScaleFactors.data(), PhaseInfo.data(), P.data(), Q.data(),
          Genotypes.data(), PhaseModel.data());
  }

  void GenomeValues(int phenotype, double* series, int threads = 1) {
    Prepare(threads);
    GetGenomeValues(phenotype, series, Model(), *Work);
  }

  void Simulate(int i) {
    SimulateData(i, Q.data(), R.data(), P.data(), Genotypes.data(), SavedGenotypes.data(), SimAncestry.data(),
                 MapDistances.data(), Individual.data(), NumAlleles.data());
  }

  void GenomeMoments(int phenotype, double* series, int threads = 1) {
    Prepare(threads);
    GetGenomeMoments(phenotype, series, Model(), *Work);
  }
};

// Inside a death test: the program's messages go to standard output, which
// the death-test matcher does not see, so send it to standard error.
inline void StdoutToStderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}
