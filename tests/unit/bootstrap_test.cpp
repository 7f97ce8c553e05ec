// The parametric bootstrap: the genotype simulation (its draws counted and
// replayed on the random source), the null variances against the plain
// route of scan_reference.h, and the extreme-value replicates likewise.
#include "vendalor/bootstrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/lanes.h"
#include "model_world.h"
#include "params/params.h"
#include "ran/ran.h"
#include "scan_reference.h"
#include "vendalor/extremes.h"
#include "vendalor/simulate.h"

namespace {

// Two populations, biallelic unless told otherwise, phased.
ModelWorld Sample(int inds, int loci, int lines, int alleles = 2) {
  PresetValues();
  NUMINDS = inds;
  NUMLOCI = loci;
  LINES = lines;
  PHASED = 1;
  MAXPOPS = 2;
  MAXALLELES = alleles;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < inds; ++i) {
    w.Individual[i].Population = 3;
    w.Individual[i].Phenotype = 1;
    w.R[i] = 1.0;
  }
  return w;
}

void SetQ(ModelWorld& w, int i, double q0) {
  w.Q[QIndex(i, 0)] = q0;
  w.Q[QIndex(i, 1)] = 1 - q0;
}

// Advances a copy of the source by `draws` values of rnd, each of which
// takes integers until one is not 0.
uint32_t StateAfterDraws(uint32_t seed, long draws) {
  SeedSource(seed);
  for (long d = 0; d < draws; ++d)
    while (NextInteger() == 0) {
    }
  return SourceState();
}

// Missing genotypes stay missing in every replicate and cost no draw: one
// ancestry draw per copy and locus, one allele draw per observed genotype
// (also at a locus with a single allele).
TEST(SimulateData, MissingGenotypesStayMissingAndCostNoDraw) {
  ModelWorld w = Sample(3, 10, 2);
  MISSING = -9;
  SetQ(w, 1, 0.4);
  for (int j = 0; j < NUMLOCI; ++j) {
    w.Freq(j, 0, 0) = 0.3;
    w.Freq(j, 0, 1) = 0.7;
    w.Freq(j, 1, 0) = 0.6;
    w.Freq(j, 1, 1) = 0.4;
    w.MapDistances[j] = 0.4;
  }
  // A locus of one allele gives allele 0 even where P leaves room for
  // another.
  w.NumAlleles[4] = 1;
  w.Freq(4, 0, 0) = w.Freq(4, 1, 0) = 0.5;
  w.Freq(4, 0, 1) = w.Freq(4, 1, 1) = 0.5;
  long observed = 0;
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < NUMLOCI; ++j) {
      const bool missing = (3 * h + j) % 4 == 1;
      w.SavedGenotypes[GenoIndex(1, h, j)] = missing ? MISSING : 1;
      observed += missing ? 0 : 1;
    }
  for (int& g : w.Genotypes) g = 5;  // neither an allele index nor MISSING
  SeedSource(99);
  for (int rep = 0; rep < 5; ++rep) {
    w.Simulate(1);
    for (int h = 0; h < 2; ++h)
      for (int j = 0; j < NUMLOCI; ++j) {
        const int g = w.Geno(1, h, j);
        const bool missing = w.SavedGenotypes[GenoIndex(1, h, j)] == MISSING;
        const bool allele = j == 4 ? g == 0 : g == 0 || g == 1;
        EXPECT_TRUE(missing ? g == MISSING : allele) << "rep " << rep << " copy " << h << " locus " << j << ": " << g;
      }
  }
  const uint32_t after = SourceState();
  EXPECT_EQ(after, StateAfterDraws(99, 5 * (2 * NUMLOCI + observed)));
  for (int i : {0, 2})
    for (int h = 0; h < 2; ++h)
      for (int j = 0; j < NUMLOCI; ++j) EXPECT_EQ(w.Geno(i, h, j), 5) << "individual " << i;
}

// On a biallelic locus the allele draw is the plain draw
// Binomial(1, 1 - P[j][a][0]) with the same uniform, and the ancestry path
// follows the jump process: replayed here on the same stream.
TEST(SimulateData, BiallelicDrawsMatchThePlainBinomial) {
  ModelWorld w = Sample(2, 30, 2);
  MISSING = -9;
  SetQ(w, 0, 0.35);
  w.R[0] = 1.3;
  for (int j = 0; j < NUMLOCI; ++j) {
    for (int k = 0; k < 2; ++k) {
      // Frequencies as the loader holds them: scanned in single precision.
      const float f = static_cast<float>(0.05 + 0.03 * ((7 * j + 3 * k) % 31));
      w.Freq(j, k, 0) = f;
      w.Freq(j, k, 1) = static_cast<float>(1.0f - f);
    }
    w.MapDistances[j] = j % 7 == 3 ? -1.0 : (j % 5 == 2 ? 0.0 : 0.1 * (j % 4));
  }
  w.Freq(6, 1, 0) = 1.0;  // allele 1 absent from population 1
  w.Freq(6, 1, 1) = 0.0;
  w.Freq(8, 0, 0) = 0.0;  // allele 0 absent from population 0
  w.Freq(8, 0, 1) = 1.0;
  w.SavedGenotypes[GenoIndex(0, 1, 11)] = MISSING;
  w.SavedGenotypes[GenoIndex(0, 0, 0)] = MISSING;
  SeedSource(777);
  w.Simulate(0);
  const uint32_t after = SourceState();

  SeedSource(777);
  const double q1 = 0.65;
  for (int h = 0; h < 2; ++h) {
    int previous = -1;
    for (int j = 0; j < NUMLOCI; ++j) {
      double p = q1;
      if (j > 0) {
        const double d = w.MapDistances[j];
        const double e = d < 0 ? 0.0 : std::exp(-1.3 * d);
        p = previous == 0 ? (1 - e) * q1 : e + (1 - e) * q1;
      }
      const int a = Binomial(1, p);
      EXPECT_EQ(w.SimAncestry[GenoIndex(0, h, j)], a) << "copy " << h << " locus " << j;
      previous = a;
      const int g = w.SavedGenotypes[GenoIndex(0, h, j)] == MISSING ? MISSING : Binomial(1, 1 - w.Freq(j, a, 0));
      EXPECT_EQ(w.Geno(0, h, j), g) << "copy " << h << " locus " << j;
    }
  }
  EXPECT_EQ(SourceState(), after);
}

// A seed whose second value of rnd is exactly 1/2 (the integer 16384).
uint32_t SeedWithSecondDrawAtHalf() {
  for (uint32_t seed = 1; seed < (1u << 24); ++seed) {
    SeedSource(seed);
    int accepted = 0, k = 0;
    while (accepted < 2)
      if ((k = NextInteger()) != 0) ++accepted;
    if (k == 16384) return seed;
  }
  return 0;
}

// The comparisons are strict: with the allele drawn from u = 1/2 exactly,
// u < 1 - P[j][a][0] fails for frequencies (1/2, 1/2), giving allele 0 as
// Binomial(1, 1/2) would; for four alleles of 1/4, u equals the cumulative
// frequency of alleles 1 and 2, so the draw goes on to allele 3.
TEST(SimulateData, AlleleComparisonsAreStrict) {
  const uint32_t seed = SeedWithSecondDrawAtHalf();
  ASSERT_NE(seed, 0u);
  struct Row {
    int alleles;
    double freq[4];
    int want;
  };
  const Row rows[] = {{2, {0.5, 0.5, 0, 0}, 0}, {4, {0.25, 0.25, 0.25, 0.25}, 3}, {3, {0.25, 0.25, 0.5, 0}, 2}};
  for (const Row& r : rows) {
    ModelWorld w = Sample(1, 1, 1, 4);
    SetQ(w, 0, 1.0);  // the first draw, the ancestry, gives population 0
    w.NumAlleles[0] = r.alleles;
    for (int a = 0; a < 4; ++a) w.Freq(0, 0, a) = r.freq[a];
    SeedSource(seed);
    w.Simulate(0);
    EXPECT_EQ(w.SimAncestry[0], 0);
    EXPECT_EQ(w.Geno(0, 0, 0), r.want) << r.alleles << " alleles";
  }
}

// Every individual is drawn from its Q row, whatever its population code.
TEST(SimulateData, PopulationCodePlaysNoPart) {
  ModelWorld w = Sample(1, 20, 2);
  SetQ(w, 0, 0.4);
  for (int j = 0; j < NUMLOCI; ++j) {
    w.Freq(j, 0, 0) = w.Freq(j, 1, 1) = 0.8;
    w.Freq(j, 0, 1) = w.Freq(j, 1, 0) = 0.2;
    w.MapDistances[j] = 0.7;
  }
  SeedSource(5);
  w.Simulate(0);
  const std::vector<int> ancestry = w.SimAncestry, genotypes = w.Genotypes;
  const uint32_t after = SourceState();
  int ones = 0;
  for (int a : ancestry) ones += a;
  EXPECT_GT(ones, 0);  // an admixed path, not a constant one
  EXPECT_LT(ones, 40);
  for (int code : {0, 1, 2, 7, -1}) {
    w.Individual[0].Population = code;
    SeedSource(5);
    w.Simulate(0);
    EXPECT_EQ(w.SimAncestry, ancestry) << "code " << code;
    EXPECT_EQ(w.Genotypes, genotypes) << "code " << code;
    EXPECT_EQ(SourceState(), after) << "code " << code;
  }
}

// Four alleles: over many replicates the drawn frequencies follow P of the
// copy's population, and an allele of frequency 0 never appears.
TEST(SimulateData, MultiAlleleFrequenciesFollowP) {
  ModelWorld w = Sample(2, 40, 2, 4);
  const double freq[2][4] = {{0.1, 0.2, 0.3, 0.4}, {0.4, 0.0, 0.35, 0.25}};
  SetQ(w, 0, 1.0);  // all ancestry from population 0
  SetQ(w, 1, 0.0);  // all from population 1
  for (int j = 0; j < NUMLOCI; ++j) {
    for (int k = 0; k < 2; ++k)
      for (int a = 0; a < 4; ++a) w.Freq(j, k, a) = freq[k][a];
    w.MapDistances[j] = 0.2;
  }
  SeedSource(2024);
  const int reps = 250;
  for (int i = 0; i < 2; ++i) {
    long counts[4] = {0, 0, 0, 0};
    for (int rep = 0; rep < reps; ++rep) {
      w.Simulate(i);
      for (int h = 0; h < 2; ++h)
        for (int j = 0; j < NUMLOCI; ++j) {
          ASSERT_EQ(w.SimAncestry[GenoIndex(i, h, j)], i);
          const int g = w.Geno(i, h, j);
          ASSERT_TRUE(g >= 0 && g < 4) << g;
          ++counts[g];
        }
    }
    const double n = 2.0 * NUMLOCI * reps;
    for (int a = 0; a < 4; ++a) {
      const double sd = std::sqrt(freq[i][a] * (1 - freq[i][a]) / n);
      EXPECT_NEAR(counts[a] / n, freq[i][a], 5 * sd + 1e-12) << "population " << i << " allele " << a;
    }
  }
}

TEST(SimulateDataDeathTest, NeedsTwoPopulations) {
  ModelWorld w = Sample(1, 2, 2);
  MAXPOPS = 1;
  EXPECT_EXIT(
      {
        StdoutToStderr();
        w.Simulate(0);
      },
      testing::ExitedWithCode(1), "MAXPOPS is 1\\..*\nExiting the program");
}

const WorldCase kWorlds[] = {
    {"phased_diploid", 1, 1, 13, 30, 2, 2, 0.1, false, 21},
    {"phased_haploid_four_alleles", 1, 1, 9, 25, 1, 4, 0.2, false, 22},
    {"phased_triploid_skipped", 1, 1, 11, 20, 3, 2, 0.1, true, 23},
    {"phased_long_genome", 1, 1, 4, 600, 2, 2, 0.05, false, 24},
    {"independent_phase", 0, 1, 14, 25, 2, 2, 0.15, true, 25},
    {"markov_phase", 0, 0, 12, 22, 2, 3, 0.15, false, 26},
    {"markov_long_genome", 0, 0, 3, 400, 2, 2, 0.1, false, 27},
    {"phased_one_locus", 1, 1, 6, 1, 2, 2, 0.2, false, 31},
    {"markov_one_locus", 0, 0, 6, 1, 2, 2, 0.2, false, 32},
};

struct MomentsCase {
  WorldCase world;
  int reps;
  int threads;
};

void PrintTo(const MomentsCase& c, std::ostream* os) { *os << c.world.name; }

class BootstrapVariances : public testing::TestWithParam<MomentsCase> {};

// The same variances, and the random source left in the same state, as the
// plain route that simulates and scores one replicate after the other.
TEST_P(BootstrapVariances, MatchThePlainRoute) {
  const MomentsCase& c = GetParam();
  for (int phenotype : {1, 0}) {
    ModelWorld w = RandomWorld(c.world);
    MCREPS = c.reps;
    std::vector<double> series(NUMLOCI, 0.0);
    SeedSource(1234);
    w.GenomeMoments(phenotype, series.data(), c.threads);
    const uint32_t after = SourceState();
    SeedSource(1234);
    const std::vector<double> want = ReferenceGenomeMoments(w, phenotype);
    EXPECT_EQ(SourceState(), after) << "phenotype " << phenotype;
    for (int j = 0; j < NUMLOCI; ++j)
      ASSERT_EQ(BitsOf(series[j]), BitsOf(want[j])) << "phenotype " << phenotype << " locus " << j;
  }
}

std::vector<MomentsCase> MomentsCases() {
  std::vector<MomentsCase> cases;
  for (const WorldCase& world : kWorlds)
    for (int threads : {1, 3}) cases.push_back({world, 7, threads});
  // Replicates in more than one batch, and fewer than two.
  cases.push_back({kWorlds[0], kMaxChains + 9, 3});
  cases.push_back({kWorlds[4], kMaxChains + 1, 2});
  cases.push_back({kWorlds[1], 1, 3});
  cases.push_back({kWorlds[5], 0, 1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Worlds, BootstrapVariances, testing::ValuesIn(MomentsCases()),
                         [](const testing::TestParamInfo<MomentsCase>& p) {
                           return std::string(p.param.world.name) + "_reps_" + std::to_string(p.param.reps) +
                                  "_threads_" + std::to_string(p.param.threads);
                         });

// The variance of replicate values worked by hand: values 3/4 (k times) and
// 1/4 out of n have the sample variance (1/2)^2 k (n - k) / (n (n - 1)).
// Four rows of 3 to 9 replicates, 11 doubles apart.
TEST(RowVariances, KnownReplicates) {
  for (int n = 3; n <= 9; ++n) {
    const int highs[4] = {0, 2, n - 1, n};
    std::vector<double> values(4 * 11, -1.0);
    for (int q = 0; q < 4; ++q)
      for (int r = 0; r < n; ++r) values[q * 11 + r] = r < highs[q] ? 0.75 : 0.25;
    double variance[4];
    RowVariances(values.data(), n, 11, variance);
    for (int q = 0; q < 4; ++q)
      EXPECT_NEAR(variance[q], 0.25 * highs[q] * (n - highs[q]) / (n * (n - 1.0)), 1e-15) << n << " row " << q;
  }
}

// A code-1 or code-2 individual has Q = (0, 1) or (1, 0): its simulated
// ancestry is constant as its Q row says, its posterior too, so its
// variance is 0; so is a member the HMM skips.
TEST(GetGenomeMoments, FixedOrSkippedMembersGiveZero) {
  for (int phased : {1, 0}) {
    ModelWorld w = RandomWorld({"fixed", phased, 1, 3, 6, 2, 2, 0.1, true, 28});
    MCREPS = 5;
    for (int i = 0; i < 3; ++i) {
      w.Individual[i].Phenotype = 1;
      w.Individual[i].PopFlag = i == 2 ? 1 : 0;
      w.Q[QIndex(i, 0)] = i == 0 ? 0.0 : 1.0;
      w.Q[QIndex(i, 1)] = i == 0 ? 1.0 : 0.0;
    }
    std::vector<double> series(NUMLOCI, 0.0);
    w.GenomeMoments(1, series.data(), 2);
    for (double v : series) EXPECT_EQ(v, 0.0) << "phased " << phased;
  }
}

// The 0-based index of every tenth member is printed, all on one line.
TEST(GetGenomeMoments, PrintsEveryTenthMember) {
  for (int threads : {1, 3}) {
    ModelWorld w = RandomWorld({"counted", 1, 1, 23, 3, 1, 2, 0.0, false, 29});
    MCREPS = 2;
    for (int i = 0; i < NUMINDS; ++i) w.Individual[i].Phenotype = (i == 3 || i == 7) ? 0 : 1;
    std::vector<double> series(NUMLOCI, 0.0);
    testing::internal::CaptureStdout();
    w.GenomeMoments(1, series.data(), threads);
    // Members 0, 1, 2, 4, 5, 6, 8, 9, 10, 11 (the tenth), ..., 21 (the twentieth).
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "11 21 ") << threads << " threads";
    testing::internal::CaptureStdout();
    w.GenomeMoments(0, series.data(), threads);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << threads << " threads";
  }
}

// Every frequency 0 at locus 0: a member the HMM does not skip meets zero
// likelihood in its first replicate. The index of a tenth member is printed
// before its replicates, so the run ends after the indices of the tenth
// members up to the first member in order that fails, whichever thread
// meets a failure first.
TEST(GetGenomeMomentsDeathTest, FirstFailingMemberInOrderDecides) {
  struct Row {
    std::vector<int> failing;
    const char* output;
  };
  // The line after the stop names the failing individual, counted from 1.
  const Row rows[] = {
      {{9},
       "^9 Zero likelihood! \n\nIndividual 10 has zero likelihood under the estimates: an observed allele with "
       "frequency 0 in both clusters, or an impossible proportion or jump rate\\.\n\nExiting the program"},
      {{12, 19, 25},
       "^9 Zero likelihood! \n\nIndividual 13 has zero likelihood under the estimates: an observed allele with "
       "frequency 0 in both clusters, or an impossible proportion or jump rate\\.\n\nExiting the program"},
      {{25, 19},
       "^9 19 Zero likelihood! \n\nIndividual 20 has zero likelihood under the estimates: an observed allele with "
       "frequency 0 in both clusters, or an impossible proportion or jump rate\\.\n\nExiting the program"}};
  for (const Row& r : rows)
    for (int threads : {1, 3}) {
      ModelWorld w = RandomWorld({"failing", 1, 1, 30, 2, 1, 2, 0.0, true, 30});
      MCREPS = 2;
      for (int i = 0; i < NUMINDS; ++i) {
        w.Individual[i].Phenotype = 1;
        w.Individual[i].PopFlag = 1;
      }
      for (int i : r.failing) w.Individual[i].PopFlag = 0;
      for (int k = 0; k < 2; ++k) w.Freq(0, k, 0) = w.Freq(0, k, 1) = 0.0;
      EXPECT_EXIT(
          {
            StdoutToStderr();
            std::vector<double> series(NUMLOCI, 0.0);
            w.GenomeMoments(1, series.data(), threads);
          },
          testing::ExitedWithCode(1), r.output)
          << threads << " threads";
    }
}

// The extreme-value replicates: the same extremes, and the random source
// left in the same state, as the plain route.
struct ExtremesCase {
  WorldCase world;
  int whichtest, extremes, threads;
};

void PrintTo(const ExtremesCase& c, std::ostream* os) { *os << c.world.name; }

class ExtremeReplicates : public testing::TestWithParam<ExtremesCase> {};

TEST_P(ExtremeReplicates, MatchThePlainRoute) {
  const ExtremesCase& c = GetParam();
  ModelWorld w = RandomWorld(c.world);
  WHICHTEST = c.whichtest;
  EXTREMES = c.extremes;
  std::mt19937 gen(c.world.seed);
  std::uniform_real_distribution<double> unit(1e-4, 1e-3);
  std::vector<double> caseVar(NUMLOCI), controlVar(NUMLOCI);
  for (int j = 0; j < NUMLOCI; ++j) {
    caseVar[j] = unit(gen);
    controlVar[j] = unit(gen);
  }
  std::vector<double> cases(NUMLOCI), controls(NUMLOCI), test1(NUMLOCI), test2(NUMLOCI);
  std::vector<double> extremes1(EXTREMES, -1.0), extremes2(EXTREMES, -1.0);
  w.Prepare(c.threads);
  const ScanModel model = w.Model();
  std::vector<char> caseInformed = InformedLoci(model, 1), pairInformed = InformedLoci(model, 0);
  for (int j = 0; j < NUMLOCI; ++j) pairInformed[j] |= caseInformed[j];
  EXPECT_EQ(caseInformed, ReferenceInformed(w, {1}));
  EXPECT_EQ(pairInformed, ReferenceInformed(w, {1, 0}));
  ExtremeArrays a{&model,           w.Work.get(),     cases.data(),        controls.data(),
                  test1.data(),     test2.data(),     caseVar.data(),      controlVar.data(),
                  extremes1.data(), extremes2.data(), caseInformed.data(), pairInformed.data()};
  SeedSource(77);
  testing::internal::CaptureStdout();
  RunExtremeReplicates(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Generating distribution of extreme values ... \n");
  const uint32_t after = SourceState();
  SeedSource(77);
  std::vector<double> want1, want2;
  ReferenceExtremes(w, caseVar.data(), controlVar.data(), want1, want2);
  EXPECT_EQ(SourceState(), after);
  for (int r = 0; r < EXTREMES; ++r) {
    EXPECT_EQ(BitsOf(extremes1[r]), BitsOf(want1[r])) << "replicate " << r;
    if (c.whichtest == 2) {
      EXPECT_EQ(BitsOf(extremes2[r]), BitsOf(want2[r])) << "replicate " << r;
    }
  }
}

std::vector<ExtremesCase> ExtremesCases() {
  std::vector<ExtremesCase> cases;
  for (const WorldCase& world : kWorlds)
    for (int threads : {1, 3}) cases.push_back({world, 2, 5, threads});
  cases.push_back({kWorlds[0], 0, 3, 2});
  cases.push_back({kWorlds[4], 2, kMaxChains + 3, 3});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Worlds, ExtremeReplicates, testing::ValuesIn(ExtremesCases()),
                         [](const testing::TestParamInfo<ExtremesCase>& p) {
                           return std::string(p.param.world.name) + "_whichtest_" + std::to_string(p.param.whichtest) +
                                  "_extremes_" + std::to_string(p.param.extremes) + "_threads_" +
                                  std::to_string(p.param.threads);
                         });

}  // namespace
