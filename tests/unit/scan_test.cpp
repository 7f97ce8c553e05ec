// Group means of the posterior ancestry, against the plain route of
// scan_reference.h (MyHMM for every member, a single-precision running sum
// in member order), for one thread and for several.
#include "vendalor/scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_world.h"
#include "params/params.h"
#include "scan_reference.h"

namespace {

const WorldCase kWorlds[] = {
    {"phased_diploid", 1, 1, 23, 40, 2, 2, 0.1, false, 1},
    {"phased_haploid_three_alleles", 1, 1, 17, 30, 1, 3, 0.2, false, 2},
    {"phased_triploid_skipped", 1, 1, 19, 25, 3, 2, 0.1, true, 3},
    // More loci than one segment of the backward pass holds.
    {"phased_long_genome", 1, 1, 9, 700, 2, 2, 0.05, false, 4},
    {"independent_phase", 0, 1, 41, 35, 2, 2, 0.15, true, 5},
    {"markov_phase", 0, 0, 37, 33, 2, 3, 0.15, false, 6},
    {"markov_long_genome", 0, 0, 6, 450, 2, 2, 0.1, true, 7},
    {"phased_one_locus", 1, 1, 8, 1, 2, 2, 0.2, false, 8},
    {"independent_one_locus", 0, 1, 8, 1, 2, 3, 0.2, false, 9},
};

struct MeansCase {
  WorldCase world;
  int threads;
};

void PrintTo(const MeansCase& c, std::ostream* os) { *os << c.world.name << "_threads_" << c.threads; }

class GroupMeans : public testing::TestWithParam<MeansCase> {};

TEST_P(GroupMeans, MatchThePlainRoute) {
  const MeansCase& c = GetParam();
  for (int phenotype : {1, 0}) {
    ModelWorld w = RandomWorld(c.world);
    std::vector<double> series(NUMLOCI, -1.0);
    w.GenomeValues(phenotype, series.data(), c.threads);
    const std::vector<double> want = ReferenceGenomeValues(w, phenotype);
    for (int j = 0; j < NUMLOCI; ++j)
      ASSERT_EQ(BitsOf(series[j]), BitsOf(want[j])) << "phenotype " << phenotype << " locus " << j;
  }
}

std::vector<MeansCase> MeansCases() {
  std::vector<MeansCase> cases;
  for (const WorldCase& world : kWorlds)
    for (int threads : {1, 3}) cases.push_back({world, threads});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Worlds, GroupMeans, testing::ValuesIn(MeansCases()),
                         [](const testing::TestParamInfo<MeansCase>& p) {
                           return std::string(p.param.world.name) + "_threads_" + std::to_string(p.param.threads);
                         });

// Haploid chains whose posterior of population 0 is 1 (all ancestry from
// population 0) and about 1e-8 (that prior and no allele observed): in
// single precision 1 + 1e-8 + 1e-8 + 1e-8 stays 1, so the mean over four
// members is exactly 0.25 (a double sum would give 0.2500000075).
TEST(GetGenomeValues, RunningSumIsSinglePrecision) {
  PresetValues();
  NUMINDS = 4;
  NUMLOCI = 3;
  LINES = 1;
  PHASED = 1;
  MAXPOPS = 2;
  MAXALLELES = 2;
  MISSING = -9;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < NUMINDS; ++i) {
    w.Individual[i].Phenotype = 1;
    const double q0 = i == 0 ? 1.0 : 1e-8;
    w.Q[QIndex(i, 0)] = q0;
    w.Q[QIndex(i, 1)] = 1 - q0;
    w.R[i] = 1.0;
    for (int j = 0; j < NUMLOCI; ++j) w.Geno(i, 0, j) = i == 0 ? 1 : MISSING;
  }
  for (int j = 0; j < NUMLOCI; ++j) {
    w.Freq(j, 0, 0) = w.Freq(j, 1, 1) = 0.25;
    w.Freq(j, 0, 1) = w.Freq(j, 1, 0) = 0.75;
    w.MapDistances[j] = 0.5;
  }
  double series[3];
  w.GenomeValues(1, series);
  for (double v : series) EXPECT_EQ(v, 0.25);
}

TEST(GetGenomeValues, EmptyGroupGivesNaN) {
  for (int phased : {1, 0}) {
    ModelWorld w = RandomWorld({"empty", phased, 1, 3, 4, 2, 2, 0.0, false, 9});
    for (IndividualRecord& r : w.Individual) r.Phenotype = 1;
    std::vector<double> series(NUMLOCI, 1.0);
    w.GenomeValues(0, series.data());
    for (double v : series) EXPECT_TRUE(std::isnan(v)) << "phased " << phased;
  }
}

// Only members are run through the HMM: an outsider whose alleles no
// population explains would end the run with "Zero likelihood!".
TEST(GetGenomeValues, RunsTheHmmForMembersOnly) {
  ModelWorld w = RandomWorld({"outsider", 1, 1, 2, 2, 1, 2, 0.0, false, 10});
  w.Individual[0].Phenotype = 3;
  w.Individual[1].Phenotype = 1;
  for (int j = 0; j < 2; ++j) {
    w.Freq(j, 0, 0) = w.Freq(j, 1, 0) = 1.0;  // allele 1 is absent from both populations
    w.Freq(j, 0, 1) = w.Freq(j, 1, 1) = 0.0;
    w.Geno(1, 0, j) = 0;
  }
  w.Geno(0, 0, 1) = 1;
  double series[2];
  w.GenomeValues(1, series, 3);
  // The member's alleles are uninformative: its posterior is its prior.
  EXPECT_NEAR(series[0], w.Q[QIndex(1, 0)], 1e-7);
  EXPECT_NEAR(series[1], w.Q[QIndex(1, 0)], 1e-7);
}

using GetGenomeValuesDeathTest = testing::Test;

// A member whose allele no population explains ends the run, whichever
// thread meets it, naming the first such individual in order (counted from
// 1): the first one with allele 1 at locus 3, which neither population has.
TEST_F(GetGenomeValuesDeathTest, ZeroLikelihoodEndsTheRun) {
  for (int phased : {1, 0}) {
    ModelWorld w = RandomWorld({"impossible", phased, 1, 40, 6, 2, 2, 0.0, false, 11});
    for (IndividualRecord& r : w.Individual) r.Phenotype = 1;
    w.Freq(3, 0, 1) = w.Freq(3, 1, 1) = 0.0;
    w.Geno(37, 0, 3) = 1;
    int first = -1;
    for (int i = 0; i < NUMINDS && first < 0; ++i)
      for (int h = 0; h < LINES; ++h)
        if (w.Geno(i, h, 3) == 1) first = i;
    const std::string line = "Individual " + std::to_string(first + 1) +
                             " has zero likelihood under the estimates: an observed allele with frequency 0 in both "
                             "clusters, or an impossible proportion or jump rate\\.\n";
    EXPECT_EXIT(
        {
          StdoutToStderr();
          std::vector<double> series(NUMLOCI);
          w.GenomeValues(1, series.data(), 3);
        },
        testing::ExitedWithCode(1),
        "^Zero likelihood! \n\n" + line + "\nExiting the program due to error\\(s\\) listed above\\.\n\n$")
        << "phased " << phased;
    // A later individual alone with the allele is the one named.
    for (int i = 0; i < NUMINDS; ++i)
      for (int h = 0; h < LINES; ++h)
        if (w.Geno(i, h, 3) == 1 && i != 37) w.Geno(i, h, 3) = 0;
    EXPECT_EXIT(
        {
          StdoutToStderr();
          std::vector<double> series(NUMLOCI);
          w.GenomeValues(1, series.data(), 3);
        },
        testing::ExitedWithCode(1), "\nIndividual 38 has zero likelihood")
        << "phased " << phased;
  }
}

// A locus is informed for a group when some member has an observed allele
// somewhere in its linkage group; ClearUninformed makes the statistic of
// every other locus undefined. Linkage groups {0, 1}, {2, 3}, {4}; the cases
// (0 and 2) observe one allele at locus 0 only, the control (1) one at
// locus 3, nobody anything at locus 4.
TEST(InformedLoci, ByLinkageGroupAndGroupMembers) {
  PresetValues();
  NUMINDS = 3;
  LINES = 2;
  NUMLOCI = 5;
  MISSING = -9;
  std::vector<int> genotypes(static_cast<std::size_t>(NUMINDS) * LINES * NUMLOCI, MISSING);
  genotypes[GenoIndex(0, 1, 0)] = 0;
  genotypes[GenoIndex(1, 0, 3)] = 1;
  const std::vector<double> map = {0.0, 0.1, -1.0, 0.1, -1.0};
  std::vector<IndividualRecord> individual(3);
  individual[0].Phenotype = 1;
  individual[1].Phenotype = 0;
  individual[2].Phenotype = 1;
  MissingPattern missing;
  missing.Bits.assign(static_cast<std::size_t>(NUMINDS) * LINES * MissingWords(), 0);
  missing.Observed.assign(static_cast<std::size_t>(NUMINDS) * LINES, 0);
  SaveMissingPattern(genotypes.data(), missing);
  ScanModel m;
  m.Individual = individual.data();
  m.MapDistances = map.data();
  m.Missing = &missing;
  EXPECT_EQ(InformedLoci(m, 1), (std::vector<char>{1, 1, 0, 0, 0}));
  EXPECT_EQ(InformedLoci(m, 0), (std::vector<char>{0, 0, 1, 1, 0}));
  EXPECT_EQ(InformedLoci(m, 2), (std::vector<char>{0, 0, 0, 0, 0}));  // nobody has phenotype 2

  double test[] = {1.5, -2.0, 3.0, 0.5, -1e6};
  const std::vector<char> informed = InformedLoci(m, 1);
  ClearUninformed(test, informed.data());
  EXPECT_EQ(test[0], 1.5);
  EXPECT_EQ(test[1], -2.0);
  for (int j = 2; j < 5; ++j) EXPECT_TRUE(std::isnan(test[j])) << "locus " << j;
}

}  // namespace
