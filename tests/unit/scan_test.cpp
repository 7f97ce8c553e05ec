// Group means of the posterior ancestry. Individuals flagged with a known
// population while USEPOPINFO is on are not run through the HMM, so their
// blocks of LocusAncestry keep values set here and the means can be worked
// out by hand.
#include "vendalor/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model_world.h"
#include "params/params.h"

namespace {

ModelWorld KnownAncestry(int phased, int inds, int loci, const std::vector<int>& phenotypes) {
  PresetValues();
  NUMINDS = inds;
  NUMLOCI = loci;
  LINES = 2;
  PHASED = phased;
  MAXPOPS = 2;
  MAXALLELES = 2;
  USEPOPINFO = 1;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < inds; ++i) {
    w.Individual[i].Phenotype = phenotypes[i];
    w.Individual[i].PopFlag = 1;
  }
  return w;
}

TEST(GetGenomeValues, PhasedAveragesPopulationZeroOverCopies) {
  ModelWorld w = KnownAncestry(1, 4, 2, {1, 0, 1, 2});
  auto value = [](int i, int h, int j) { return (1 + i + 4 * h + 8 * j) / 256.0; };
  for (int i = 0; i < 4; ++i)
    for (int h = 0; h < 2; ++h)
      for (int j = 0; j < 2; ++j) {
        w.LocusAncestry[PhasedAncestryIndex(i, h, j, 0)] = value(i, h, j);
        w.LocusAncestry[PhasedAncestryIndex(i, h, j, 1)] = 50.0;  // population 1 is never averaged
      }
  double series[2];
  w.GenomeValues(1, series);
  for (int j = 0; j < 2; ++j)
    EXPECT_DOUBLE_EQ(series[j], (value(0, 0, j) + value(0, 1, j) + value(2, 0, j) + value(2, 1, j)) / 4) << j;
  w.GenomeValues(0, series);
  for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(series[j], (value(1, 0, j) + value(1, 1, j)) / 2) << j;
}

TEST(GetGenomeValues, UnphasedTakesCopyOneOverCopyZeroStates) {
  ModelWorld w = KnownAncestry(0, 3, 2, {1, 1, 0});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      w.LocusAncestry[UnphasedAncestryIndex(i, 0, j, 0)] = 0.125 * (i + 1);
      w.LocusAncestry[UnphasedAncestryIndex(i, 0, j, 1)] = 0.0625 * (j + 1);
      // Copy 1 in population 1: never part of the mean.
      w.LocusAncestry[UnphasedAncestryIndex(i, 1, j, 0)] = 30.0;
      w.LocusAncestry[UnphasedAncestryIndex(i, 1, j, 1)] = 40.0;
    }
  double series[2];
  w.GenomeValues(1, series);
  // (0.125 + 0.0625 (j + 1) + 0.25 + 0.0625 (j + 1)) / 2 individuals.
  EXPECT_DOUBLE_EQ(series[0], (0.375 + 0.125) / 2);
  EXPECT_DOUBLE_EQ(series[1], (0.375 + 0.25) / 2);
  w.GenomeValues(0, series);
  EXPECT_DOUBLE_EQ(series[0], 0.375 + 0.0625);
}

// The running sum is single precision: 1 + 1e-8 + 1e-8 + 1e-8 stays 1 in
// float, so the mean of four copies is exactly 0.25 (a double sum would give
// 0.2500000075).
TEST(GetGenomeValues, RunningSumIsSinglePrecision) {
  ModelWorld w = KnownAncestry(1, 2, 1, {1, 1});
  w.LocusAncestry[PhasedAncestryIndex(0, 0, 0, 0)] = 1.0;
  w.LocusAncestry[PhasedAncestryIndex(0, 1, 0, 0)] = 1e-8;
  w.LocusAncestry[PhasedAncestryIndex(1, 0, 0, 0)] = 1e-8;
  w.LocusAncestry[PhasedAncestryIndex(1, 1, 0, 0)] = 1e-8;
  double series[1];
  w.GenomeValues(1, series);
  EXPECT_EQ(series[0], 0.25);
}

TEST(GetGenomeValues, EmptyGroupGivesNaN) {
  for (int phased : {1, 0}) {
    ModelWorld w = KnownAncestry(phased, 2, 3, {1, 2});
    double series[3] = {1, 1, 1};
    w.GenomeValues(0, series);
    for (double v : series) EXPECT_TRUE(std::isnan(v)) << "phased " << phased;
  }
}

// Only members are run through the HMM: an outsider whose alleles no
// population explains would end the run with "Zero likelihood!".
TEST(GetGenomeValues, RunsTheHmmForMembersOnly) {
  PresetValues();
  NUMINDS = 2;
  NUMLOCI = 2;
  LINES = 1;
  PHASED = 1;
  MAXPOPS = 2;
  MAXALLELES = 2;
  ModelWorld w;
  w.Allocate();
  w.Individual[0].Phenotype = 3;
  w.Individual[1].Phenotype = 1;
  for (int i = 0; i < 2; ++i) {
    w.Q[QIndex(i, 0)] = 0.25;
    w.Q[QIndex(i, 1)] = 0.75;
    w.R[i] = 1.0;
  }
  for (int j = 0; j < 2; ++j) {
    w.Freq(j, 0, 0) = 1.0;  // allele 1 is absent from both populations
    w.Freq(j, 1, 0) = 1.0;
    w.MapDistances[j] = 0.5;
  }
  w.Geno(0, 0, 1) = 1;
  double series[2];
  w.GenomeValues(1, series);
  // The member's alleles are uninformative: its posterior is its prior.
  EXPECT_NEAR(series[0], 0.25, 1e-7);
  EXPECT_NEAR(series[1], 0.25, 1e-7);
}

}  // namespace
