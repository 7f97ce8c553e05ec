// A second route to the scan stages: the plain one-individual-at-a-time
// computation, written straight from the model with the per-individual
// routines MyHMM and SimulateData (themselves checked against exact
// enumeration and against the random source). The stages, which run many
// chains at once on several threads, must give these numbers to the bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "model_world.h"
#include "params/params.h"
#include "vendalor/extremes.h"
#include "vendalor/stats.h"

// The bits of a real: equal reals print alike, not-a-number values with
// their sign included.
inline uint64_t BitsOf(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// LocusAncestry for every individual, as the plain run holds it.
inline std::vector<double> FullLocusAncestry() {
  const std::size_t pops = MAXPOPS, loci = NUMLOCI, inds = NUMINDS;
  return std::vector<double>(PHASED == 0 ? inds * pops * loci * pops : inds * LINES * loci * pops, 0.0);
}

inline void ReferenceHMM(ModelWorld& w, int i, std::vector<double>& ancestry) {
  MyHMM(i, w.Individual.data(), ancestry.data(), w.R.data(), w.MapDistances.data(), w.ForwardProbs.data(),
        w.BackwardProbs.data(), w.CondProbs.data(), w.ScaleFactors.data(), w.PhaseInfo.data(), w.P.data(), w.Q.data(),
        w.Genotypes.data(), w.PhaseModel.data());
}

// The group mean: a single-precision running sum over the members in
// ascending order (and their copies; unphased, the states of copy 0),
// divided by the group's copies.
inline std::vector<double> ReferenceMeans(const ModelWorld& w, const std::vector<double>& ancestry, int phenotype) {
  std::vector<double> series(NUMLOCI);
  int n = 0;
  for (int i = 0; i < NUMINDS; ++i) n += w.Individual[i].Phenotype == phenotype;
  for (int j = 0; j < NUMLOCI; ++j) {
    float sum = 0.0f;
    for (int i = 0; i < NUMINDS; ++i) {
      if (w.Individual[i].Phenotype != phenotype) continue;
      if (PHASED != 0)
        for (int h = 0; h < LINES; ++h)
          sum = static_cast<float>(static_cast<double>(sum) + ancestry[PhasedAncestryIndex(i, h, j, 0)]);
      else
        for (int k = 0; k < MAXPOPS; ++k)
          sum = static_cast<float>(static_cast<double>(sum) + ancestry[UnphasedAncestryIndex(i, 0, j, k)]);
    }
    series[j] = static_cast<double>(sum) / (PHASED != 0 ? n * LINES : n);
  }
  return series;
}

// GetGenomeValues the plain way.
inline std::vector<double> ReferenceGenomeValues(ModelWorld& w, int phenotype) {
  std::vector<double> ancestry = FullLocusAncestry();
  for (int i = 0; i < NUMINDS; ++i)
    if (w.Individual[i].Phenotype == phenotype) ReferenceHMM(w, i, ancestry);
  return ReferenceMeans(w, ancestry, phenotype);
}

// The locus value of one replicate: phased, the posterior of population 0
// of the copy; unphased, that of copy 1 summed over copy 0's states.
inline double ReferenceLocusValue(const std::vector<double>& ancestry, int i, int copy, int j) {
  if (PHASED != 0) return ancestry[PhasedAncestryIndex(i, copy, j, 0)];
  double value = 0.0;
  for (int k = 0; k < MAXPOPS; ++k) value += ancestry[UnphasedAncestryIndex(i, 0, j, k)];
  return value;
}

// GetGenomeMoments the plain way, drawing from the global random source:
// every member in turn simulated MCREPS times, each replicate scored, then
// the bootstrap variance of every locus value, added over the members in
// order and divided by N^2. `series` starts at 0.
inline std::vector<double> ReferenceGenomeMoments(ModelWorld& w, int phenotype) {
  const int copies = PHASED != 0 ? LINES : 1;
  const int reps = MCREPS > 0 ? MCREPS : 0;
  std::vector<double> ancestry = FullLocusAncestry();
  std::vector<double> series(NUMLOCI, 0.0);
  std::vector<double> x(static_cast<std::size_t>(NUMLOCI) * copies * reps);
  int n = 0;
  for (int i = 0; i < NUMINDS; ++i) {
    if (w.Individual[i].Phenotype != phenotype) continue;
    ++n;
    for (int r = 0; r < MCREPS; ++r) {
      w.Simulate(i);
      ReferenceHMM(w, i, ancestry);
      for (int j = 0; j < NUMLOCI; ++j)
        for (int h = 0; h < copies; ++h)
          x[(static_cast<std::size_t>(j) * copies + h) * reps + r] = ReferenceLocusValue(ancestry, i, h, j);
    }
    for (int j = 0; j < NUMLOCI; ++j)
      for (int h = 0; h < copies; ++h) {
        const double* v = x.data() + (static_cast<std::size_t>(j) * copies + h) * reps;
        double sum = 0.0;
        for (int r = 0; r < MCREPS; ++r) sum += v[r];
        const double mean = sum / MCREPS;
        double s1 = 0.0, s2 = 0.0;
        for (int r = 0; r < MCREPS; ++r) {
          const double d = v[r] - mean;
          s1 += d;
          s2 += d * d;
        }
        series[j] += (s2 - s1 * s1 / MCREPS) / (MCREPS - 1);
      }
  }
  const double N = PHASED != 0 ? n * LINES : n;
  for (double& v : series) v = v / std::pow(N, 2.0);
  return series;
}

// Per locus, whether some individual of the phenotypes has an observed
// allele somewhere in the locus's linkage group, locus by locus from the
// saved genotypes.
inline std::vector<char> ReferenceInformed(const ModelWorld& w, std::initializer_list<int> phenotypes) {
  std::vector<char> informed(NUMLOCI, 0);
  for (int j = 0; j < NUMLOCI; ++j) {
    int first = j, last = j;
    while (first > 0 && !(w.MapDistances[first] < 0)) --first;
    while (last + 1 < NUMLOCI && !(w.MapDistances[last + 1] < 0)) ++last;
    for (int i = 0; i < NUMINDS; ++i)
      for (int phen : phenotypes)
        if (w.Individual[i].Phenotype == phen)
          for (int h = 0; h < LINES; ++h)
            for (int l = first; l <= last; ++l)
              if (w.SavedGenotypes[GenoIndex(i, h, l)] != MISSING) informed[j] = 1;
  }
  return informed;
}

// The extreme-value replicates the plain way: per replicate every simulated
// member in index order, then the group means, the statistics and their
// extremes, undefined where the groups have no observed allele in the
// linkage group.
inline void ReferenceExtremes(ModelWorld& w, const double* caseVariance, const double* controlVariance,
                              std::vector<double>& caseExtremes, std::vector<double>& caseControlExtremes) {
  const std::vector<char> caseInformed = ReferenceInformed(w, {1}), pairInformed = ReferenceInformed(w, {1, 0});
  const bool caseControl = WHICHTEST == 2;
  std::vector<double> ancestry = FullLocusAncestry();
  std::vector<double> test(NUMLOCI);
  caseExtremes.assign(EXTREMES > 0 ? EXTREMES : 0, 0.0);
  caseControlExtremes.assign(caseExtremes.size(), 0.0);
  for (int r = 0; r < EXTREMES; ++r) {
    for (int i = 0; i < NUMINDS; ++i) {
      const int phen = w.Individual[i].Phenotype;
      if (phen == 1 || (phen == 0 && caseControl)) w.Simulate(i);
    }
    for (int i = 0; i < NUMINDS; ++i) {
      const int phen = w.Individual[i].Phenotype;
      if (phen == 1 || (phen == 0 && caseControl)) ReferenceHMM(w, i, ancestry);
    }
    const std::vector<double> cases = ReferenceMeans(w, ancestry, 1);
    const double caseMean = GenomeMean(cases.data());
    GetTest1(test.data(), caseMean, cases.data(), caseVariance);
    for (int j = 0; j < NUMLOCI; ++j)
      if (!caseInformed[j]) test[j] = std::numeric_limits<double>::quiet_NaN();
    caseExtremes[r] = FindAbsMax(test.data(), NUMLOCI);
    if (caseControl) {
      const std::vector<double> controls = ReferenceMeans(w, ancestry, 0);
      GetTest2(test.data(), caseMean, GenomeMean(controls.data()), cases.data(), controls.data(), caseVariance,
               controlVariance);
      for (int j = 0; j < NUMLOCI; ++j)
        if (!pairInformed[j]) test[j] = std::numeric_limits<double>::quiet_NaN();
      caseControlExtremes[r] = FindAbsMax(test.data(), NUMLOCI);
    }
  }
}

// A random sample for the stage tests: two populations, any ploidy for
// phased data, missing alleles, linkage groups cut by negative distances,
// distances of 0, random phase weights, and individuals of known population
// that the HMM skips when `skip` is set.
struct WorldCase {
  const char* name;
  int phased;       // 1 phased; 0 unphased
  int independent;  // unphased: the phase model
  int inds, loci, lines, alleles;
  double missing;
  bool skip;
  unsigned seed;
};

inline ModelWorld RandomWorld(const WorldCase& c) {
  PresetValues();
  NUMINDS = c.inds;
  NUMLOCI = c.loci;
  LINES = c.phased ? c.lines : 2;
  PHASED = c.phased;
  MAXPOPS = 2;
  MAXALLELES = c.alleles;
  MISSING = -9;
  USEPOPINFO = c.skip ? 1 : 0;
  ModelWorld w;
  w.Allocate();
  std::mt19937 gen(c.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < NUMINDS; ++i) {
    const double q0 = 0.05 + 0.9 * unit(gen);
    w.Q[QIndex(i, 0)] = q0;
    w.Q[QIndex(i, 1)] = 1 - q0;
    w.R[i] = 0.5 + 4 * unit(gen);
    const double u = unit(gen);
    w.Individual[i].Phenotype = u < 0.5 ? 1 : (u < 0.9 ? 0 : 2);
    w.Individual[i].Population = 3;
    w.Individual[i].PopFlag = c.skip && unit(gen) < 0.25 ? 1 : 0;
    for (int j = 0; j < NUMLOCI; ++j) w.PhaseInfo[PhaseIndex(i, j)] = unit(gen) < 0.5 ? 0.5 : unit(gen);
    for (int h = 0; h < LINES; ++h)
      for (int j = 0; j < NUMLOCI; ++j)
        w.Geno(i, h, j) = unit(gen) < c.missing ? MISSING : static_cast<int>(unit(gen) * MAXALLELES);
  }
  for (int& flag : w.PhaseModel) flag = c.independent;
  for (int j = 0; j < NUMLOCI; ++j) {
    for (int k = 0; k < 2; ++k) {
      // Frequencies as the loader holds them: read in single precision.
      double total = 0;
      std::vector<double> f(MAXALLELES);
      for (double& x : f) total += x = 0.02 + unit(gen);
      for (int a = 0; a < MAXALLELES; ++a) w.Freq(j, k, a) = static_cast<float>(f[a] / total);
    }
    const double u = unit(gen);
    w.MapDistances[j] = u < 0.03 ? -1.0 : (u < 0.08 ? 0.0 : 0.02 * unit(gen));
  }
  w.SavedGenotypes = w.Genotypes;
  return w;
}

inline void PrintTo(const WorldCase& c, std::ostream* os) { *os << c.name; }
