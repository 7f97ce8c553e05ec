#include "vendalor/init.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "datain/datain.h"
#include "params/params.h"
#include "ran/ran.h"
#include "ran/stream.h"
#include "vendalor/driver.h"

namespace {

// A population code that names one of the ancestral populations.
bool KnownPopulation(int population) { return population >= 1 && population <= MAXPOPS; }

// Keeps a starting ancestry state. The scan never reads these states, so the
// run passes no array for them: the draws are made all the same, since they
// hold their place in the sequence of the random source.
void Keep(int* SimAncestry, std::size_t at, int state) {
  if (SimAncestry != nullptr) SimAncestry[at] = state;
}

// Allele copies of individual i that are not missing: one starting draw each.
uint64_t PresentCopies(const GenotypeTable& Genotypes, int i) {
  uint64_t present = 0;
  for (int k = 0; k < LINES; ++k) {
    const std::size_t row = GenoIndex(i, k, 0);
    if (Genotypes.IsCompact()) {
      const uint8_t* bytes = Genotypes.Compact.data() + row;
      for (int l = 0; l < NUMLOCI; ++l) present += bytes[l] != kCompactMissing;
    } else {
      const int* codes = Genotypes.General + row;
      for (int l = 0; l < NUMLOCI; ++l) present += codes[l] != MISSING;
    }
  }
  return present;
}

// Without an array to keep them in, the starting draws (one integer of the
// source each) are not made: the source moves past them at once.
void SkipDraws(uint64_t draws) { SeedSource(AdvanceState(SourceState(), draws)); }

}  // namespace

// Random starting ancestry: one draw per present allele copy, -9 where the
// genotype is missing.
void InitializeZ(const GenotypeTable& Genotypes, int* SimAncestry) {
  if (SimAncestry == nullptr) {
    uint64_t draws = 0;
    for (int i = 0; i < NUMINDS; ++i) draws += PresentCopies(Genotypes, i);
    SkipDraws(draws);
    return;
  }
  for (int i = 0; i < NUMINDS; ++i)
    for (int k = 0; k < LINES; ++k)
      for (int l = 0; l < NUMLOCI; ++l) {
        const std::size_t at = GenoIndex(i, k, l);
        Keep(SimAncestry, at, Genotypes.IsMissing(at) ? -9 : RandomInteger(0, MAXPOPS - 1));
      }
}

// Starting ancestry from the population column: copies of an individual whose
// population names an ancestral population start there, the others at random.
void InitFromGeogPop(const GenotypeTable& Genotypes, const IndividualRecord* Individual, int* SimAncestry, int report) {
  if (POPDATA == 0) {
    InitializeZ(Genotypes, SimAncestry);
    if (report != 0) std::printf("Starting from a random configuration because POP=0\n");
    return;
  }

  // Individuals whose population names no ancestral population start at
  // random; count those that took at least one draw.
  int drawn = 0;
  uint64_t skipped = 0;
  for (int i = 0; i < NUMINDS; ++i) {
    const int population = Individual[i].Population;
    const bool known = KnownPopulation(population);
    if (SimAncestry == nullptr) {
      const uint64_t draws = known ? 0 : PresentCopies(Genotypes, i);
      skipped += draws;
      if (draws > 0) ++drawn;
      continue;
    }
    bool anyDraw = false;
    for (int k = 0; k < LINES; ++k)
      for (int l = 0; l < NUMLOCI; ++l) {
        const std::size_t at = GenoIndex(i, k, l);
        if (Genotypes.IsMissing(at)) {
          Keep(SimAncestry, at, -9);
        } else if (known) {
          Keep(SimAncestry, at, population - 1);
        } else {
          Keep(SimAncestry, at, RandomInteger(0, MAXPOPS - 1));
          anyDraw = true;
        }
      }
    if (anyDraw) ++drawn;
  }
  if (SimAncestry == nullptr) SkipDraws(skipped);

  if (report != 0) {
    std::printf("USING GIVEN POPULATION INFO TO SET INITIAL CONDITION\n");
    if (drawn > 0) {
      std::printf("WARNING: unable to initialize %d individuals to the predefined\n", drawn);
      std::printf("populations because their population names were not in the range\n");
      std::printf("{1..%d}.  These individuals were initialized at random.\n", MAXPOPS);
    }
  }
}

// Validates the population information used as prior: stops on a bad
// migration prior or a missing population column, and drops the flag of every
// individual whose population is out of range.
void CheckPopPriors(IndividualRecord* Individual) {
  if (MIGRPRIOR < 0.0 || MIGRPRIOR > 1.0) {
    std::printf("MIGRPRIOR (which is currently set to %1.3f) must be in the range [0.0, 1.0]\n", MIGRPRIOR);
    Kill();
  }
  if (POPDATA == 0) {
    std::printf("Can't apply USEPOPINFO because no POPDATA in input data file\n");
    Kill();
  }
  // Without a flag column every individual's population counts as prior
  // information.
  if (POPFLAG == 0)
    for (int i = 0; i < NUMINDS; ++i) Individual[i].PopFlag = 1;
  for (int i = 0; i < NUMINDS; ++i) {
    IndividualRecord& record = Individual[i];
    if (record.PopFlag != 0 && !KnownPopulation(record.Population)) {
      std::printf("Warning: population prior for individual %d is %d, which is not\n", i + 1, record.Population);
      std::printf("  in the range 1..%d.  Population prior for this individual will\n", MAXPOPS);
      std::printf("  be ignored\n");
      record.PopFlag = 0;
    }
  }
}

// Recodes the genotypes, draws the starting ancestry, applies population
// information and sets the phase information of unphased data.
void Initialization(GenotypeTable& Genotypes, IndividualRecord* Individual, int* Translation, int* NumAlleles,
                    int* SimAncestry, double* PhaseInfo) {
  CountAlleles(Genotypes, NumAlleles, Translation);

  if (STARTATPOPINFO != 0)
    InitFromGeogPop(Genotypes, Individual, SimAncestry, 1);
  else
    InitializeZ(Genotypes, SimAncestry);

  if (USEPOPINFO != 0) {
    CheckPopPriors(Individual);
    InitFromGeogPop(Genotypes, Individual, SimAncestry, 0);
  }

  // Unphased genotypes: the linkage model takes either order of the two
  // listed alleles as equally likely, and so does any run whose data file
  // gave no phase information (a zero would claim the listed order is
  // certainly wrong).
  if (PHASED == 0 && (LINKAGE != 0 || PHASEINFO == 0))
    for (int i = 0; i < NUMINDS; ++i)
      for (int l = 0; l < NUMLOCI; ++l) PhaseInfo[PhaseIndex(i, l)] = 0.5;
}
