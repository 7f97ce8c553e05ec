// The parametric bootstrap: the genotype simulation (its draws counted and
// replayed on the random source) and the null variances.
#include "vendalor/bootstrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model_world.h"
#include "params/params.h"
#include "ran/ran.h"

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

// Unlinked loci (a negative distance cuts the chain before locus 1), q = 1/2
// and frequencies (3/4, 1/4) against (1/4, 3/4): the posterior of population
// 0 on a copy is 3/4 after allele 0 and 1/4 after allele 1, exactly.
ModelWorld TwoValuedLoci(int reps) {
  ModelWorld w = Sample(3, 2, 2);
  MCREPS = reps;
  w.Allocate();
  for (int i = 0; i < 3; ++i) {
    w.Individual[i].Population = 3;
    w.Individual[i].Phenotype = i == 1 ? 0 : 1;
    w.R[i] = 1.0;
    SetQ(w, i, 0.5);
  }
  for (int j = 0; j < 2; ++j) {
    w.Freq(j, 0, 0) = w.Freq(j, 1, 1) = 0.75;
    w.Freq(j, 0, 1) = w.Freq(j, 1, 0) = 0.25;
  }
  w.MapDistances[1] = -1.0;
  return w;
}

TEST(GetGenomeMoments, VarianceOfKnownReplicates) {
  const int reps = 7;
  ModelWorld w = TwoValuedLoci(reps);
  for (double& v : w.IndBootMean) v = -5.0;
  for (double& v : w.IndBootVar) v = -5.0;
  SeedSource(4321);
  double series[2] = {0.0, 0.0};
  w.GenomeMoments(1, series);
  auto boot = [](int i, int h, int j) { return (static_cast<std::size_t>(i) * LINES + h) * NUMLOCI + j; };
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 2; ++j) {
      // RepValues holds the replicates of the last member, individual 2.
      int high = 0;
      for (int r = 0; r < reps; ++r) {
        const double x = w.RepValues[(static_cast<std::size_t>(j) * LINES + h) * reps + r];
        ASSERT_TRUE(x == 0.75 || x == 0.25) << x;
        high += x == 0.75;
      }
      // Values 3/4 (high times) and 1/4: mean 1/4 + high / (2 reps); the
      // sample variance is (1/2)^2 high (reps - high) / (reps (reps - 1)).
      EXPECT_NEAR(w.IndBootMean[boot(2, h, j)], 0.25 + 0.5 * high / reps, 1e-15);
      EXPECT_NEAR(w.IndBootVar[boot(2, h, j)], 0.25 * high * (reps - high) / (reps * (reps - 1.0)), 1e-15);
      // Individual 0's replicates are gone, but its variance has the same form.
      bool ofTheForm = false;
      for (int c = 0; c <= reps; ++c)
        ofTheForm |= std::fabs(w.IndBootVar[boot(0, h, j)] - 0.25 * c * (reps - c) / (reps * (reps - 1.0))) < 1e-15;
      EXPECT_TRUE(ofTheForm) << w.IndBootVar[boot(0, h, j)];
      // The control is not touched.
      EXPECT_EQ(w.IndBootMean[boot(1, h, j)], -5.0);
      EXPECT_EQ(w.IndBootVar[boot(1, h, j)], -5.0);
    }
  // Two members with two copies each: N = 4.
  for (int j = 0; j < 2; ++j)
    EXPECT_NEAR(series[j],
                (w.IndBootVar[boot(0, 0, j)] + w.IndBootVar[boot(0, 1, j)] + w.IndBootVar[boot(2, 0, j)] +
                 w.IndBootVar[boot(2, 1, j)]) /
                    16,
                1e-16);
}

TEST(GetGenomeMoments, FewerThanTwoReplicatesGiveNaN) {
  for (int reps : {1, 0}) {
    ModelWorld w = TwoValuedLoci(reps);
    double series[2] = {0.0, 0.0};
    w.GenomeMoments(1, series);
    for (double v : series) EXPECT_TRUE(std::isnan(v)) << "MCREPS " << reps;
  }
}

// A code-1 or code-2 individual has Q = (0, 1) or (1, 0): its simulated
// ancestry is constant as its Q row says, its posterior too, so its
// variance is 0.
TEST(GetGenomeMoments, FixedAncestryGivesZeroVariance) {
  ModelWorld w = TwoValuedLoci(5);
  w.Individual[0].Population = 1;
  SetQ(w, 0, 0.0);
  w.Individual[2].Population = 2;
  SetQ(w, 2, 1.0);
  w.MapDistances[1] = 0.3;
  SeedSource(8);
  double series[2] = {0.0, 0.0};
  w.GenomeMoments(1, series);
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(w.SimAncestry[GenoIndex(0, h, j)], 1);
      EXPECT_EQ(w.SimAncestry[GenoIndex(2, h, j)], 0);
      EXPECT_EQ(w.IndBootMean[(0 * 2 + h) * 2 + j], 0.0);
      EXPECT_EQ(w.IndBootMean[(2 * 2 + h) * 2 + j], 1.0);
    }
  EXPECT_EQ(series[0], 0.0);
  EXPECT_EQ(series[1], 0.0);
}

// Unphased: the locus value is the posterior of copy 1 in population 0,
// summed over the states of copy 0, and N is the number of members.
// Skipped individuals (known population) keep the values set here.
TEST(GetGenomeMoments, UnphasedLocusValueOfSkippedMembers) {
  PresetValues();
  NUMINDS = 3;
  NUMLOCI = 2;
  LINES = 2;
  PHASED = 0;
  MAXPOPS = 2;
  MAXALLELES = 2;
  MCREPS = 3;
  USEPOPINFO = 1;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < 3; ++i) {
    w.Individual[i] = IndividualRecord{"", 3, 1, i == 1 ? 0 : 1};
    SetQ(w, i, 0.5);
    for (int j = 0; j < 2; ++j) {
      w.LocusAncestry[UnphasedAncestryIndex(i, 0, j, 0)] = 0.125 * (i + 1);
      w.LocusAncestry[UnphasedAncestryIndex(i, 0, j, 1)] = 0.25 * (j + 1);
      w.LocusAncestry[UnphasedAncestryIndex(i, 1, j, 0)] = 9.0;
      w.LocusAncestry[UnphasedAncestryIndex(i, 1, j, 1)] = 9.0;
    }
  }
  for (int j = 0; j < 2; ++j) w.Freq(j, 0, 0) = w.Freq(j, 1, 0) = 1.0;
  double series[2] = {0.0, 0.0};
  w.GenomeMoments(1, series);
  for (int i : {0, 2})
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(w.IndBootMean[i * 2 + j], 0.125 * (i + 1) + 0.25 * (j + 1));
      EXPECT_EQ(w.IndBootVar[i * 2 + j], 0.0);
    }
  EXPECT_EQ(series[0], 0.0);
  EXPECT_EQ(series[1], 0.0);
}

// The 0-based index of every tenth member is printed, all on one line.
TEST(GetGenomeMoments, PrintsEveryTenthMember) {
  PresetValues();
  NUMINDS = 23;
  NUMLOCI = 1;
  LINES = 1;
  PHASED = 1;
  MAXPOPS = 2;
  MAXALLELES = 2;
  MCREPS = 2;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < NUMINDS; ++i) {
    w.Individual[i].Phenotype = (i == 3 || i == 7) ? 0 : 1;
    SetQ(w, i, 0.5);
  }
  w.Freq(0, 0, 0) = w.Freq(0, 1, 0) = 0.5;
  w.Freq(0, 0, 1) = w.Freq(0, 1, 1) = 0.5;
  double series[1] = {0.0};
  testing::internal::CaptureStdout();
  w.GenomeMoments(1, series);
  // Members 0, 1, 2, 4, 5, 6, 8, 9, 10, 11 (the tenth), ..., 21 (the twentieth).
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "11 21 ");
  testing::internal::CaptureStdout();
  w.GenomeMoments(0, series);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The index is printed before the tenth member's replicates: the first nine
// are skipped by the HMM, and the tenth's alleles are impossible (every
// frequency 0), so the run ends during its first replicate.
TEST(GetGenomeMomentsDeathTest, ProgressComesBeforeTheReplicates) {
  PresetValues();
  NUMINDS = 10;
  NUMLOCI = 1;
  LINES = 1;
  PHASED = 1;
  MAXPOPS = 2;
  MAXALLELES = 2;
  MCREPS = 2;
  USEPOPINFO = 1;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < NUMINDS; ++i) {
    w.Individual[i] = IndividualRecord{"", 3, i < 9 ? 1 : 0, 1};
    SetQ(w, i, 0.5);
  }
  EXPECT_EXIT(
      {
        StdoutToStderr();
        double series[1] = {0.0};
        w.GenomeMoments(1, series);
      },
      testing::ExitedWithCode(1), "^9 Zero likelihood! \n\n\nExiting the program");
}

}  // namespace
