// The frequency-model fit and the HMM likelihood of the jump rate on tiny
// data, each against a second route: counts by hand, a direct evaluation of
// the likelihood, and the program's own forward recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/arrays.h"
#include "engine/workers.h"
#include "fit/fit.h"
#include "fit/fit_lanes.h"
#include "params/params.h"
#include "vendalor/hmm.h"

namespace {

// A FitData from rows of allele indices (-1 missing): individual, copy,
// locus; `alleles` per locus; codes are index + 1.
FitData MakeData(int numInds, int numLoci, int lines, const std::vector<int>& genotypes,
                 const std::vector<int>& alleles, const std::vector<int>& population) {
  FitData d;
  d.numInds = numInds;
  d.numLoci = numLoci;
  d.lines = lines;
  d.Genotypes = genotypes;
  d.NumAlleles = alleles;
  d.AlleleStart.assign(static_cast<std::size_t>(numLoci), 0);
  for (int l = 0; l < numLoci; ++l) {
    d.AlleleStart[static_cast<std::size_t>(l)] = d.totalAlleles;
    d.totalAlleles += alleles[static_cast<std::size_t>(l)];
  }
  d.Translation.assign(static_cast<std::size_t>(d.totalAlleles), 0);
  for (int l = 0; l < numLoci; ++l)
    for (int a = 0; a < alleles[static_cast<std::size_t>(l)]; ++a)
      d.Translation[static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a)] = a + 1;
  d.Observed.assign(static_cast<std::size_t>(numInds), 0);
  d.ObservedAtLocus.assign(static_cast<std::size_t>(numLoci), 0);
  for (int i = 0; i < numInds; ++i)
    for (int c = 0; c < lines; ++c)
      for (int l = 0; l < numLoci; ++l)
        if (genotypes[FitGenoIndex(d, i, c, l)] >= 0) {
          ++d.Observed[static_cast<std::size_t>(i)];
          ++d.ObservedAtLocus[static_cast<std::size_t>(l)];
        }
  d.MapDistances.assign(static_cast<std::size_t>(numLoci), 0.0);
  d.Population = population;
  d.Labels.assign(static_cast<std::size_t>(numInds), "");
  d.MarkerNames.assign(static_cast<std::size_t>(numLoci), "");
  int ones, twos;
  MarkReferences(d, true, ones, twos);
  return d;
}

// The likelihood of the frequency model written out directly.
double DirectLogLikelihood(const FitData& d, const FitModel& m) {
  double ll = 0;
  for (int i = 0; i < d.numInds; ++i)
    for (int c = 0; c < d.lines; ++c)
      for (int l = 0; l < d.numLoci; ++l) {
        const int a = d.Genotypes[FitGenoIndex(d, i, c, l)];
        if (a < 0) continue;
        const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a);
        const double q = m.Q[static_cast<std::size_t>(i)];
        ll += std::log(q * m.P1[at] + (1 - q) * m.P2[at]);
      }
  return ll;
}

TEST(FrequencyModel, ReferencesAloneGiveTheirAlleleCounts) {
  // Two code-2 individuals and two code-1 individuals; locus 0 has two
  // alleles, locus 1 three (one copy missing), locus 2 a single allele.
  const std::vector<int> g = {// individual 0 (code 2): copies 0 and 1 at loci 0, 1, 2
                              0, 0, 0, /**/ 0, 1, 0,
                              // individual 1 (code 2)
                              1, 2, 0, /**/ 0, -1, 0,
                              // individual 2 (code 1)
                              1, 1, 0, /**/ 1, 2, 0,
                              // individual 3 (code 1)
                              0, 2, 0, /**/ 1, 2, 0};
  FitData d = MakeData(4, 3, 2, g, {2, 3, 1}, {2, 2, 1, 1});
  FitModel m;
  StartModel(d, m, true);
  FitModel next;
  EmPass(d, m, next, nullptr);
  // Cluster 1, locus 0: alleles 0,0,1,0 -> 3/4, 1/4; locus 1: 0,1,2 -> 1/3
  // each; cluster 2, locus 0: 1,1,0,1 -> 1/4, 3/4; locus 1: 1,2,2,2 -> 0,
  // 1/4, 3/4. Every frequency is then moved to floor + (1 - n floor) p.
  const double f2 = FrequencyFloor(2), f3 = FrequencyFloor(3);
  const double p1[] = {f2 + (1 - 2 * f2) * 0.75, f2 + (1 - 2 * f2) * 0.25, f3 + (1 - 3 * f3) / 3,
                       f3 + (1 - 3 * f3) / 3,    f3 + (1 - 3 * f3) / 3,    1.0};
  const double p2[] = {f2 + (1 - 2 * f2) * 0.25, f2 + (1 - 2 * f2) * 0.75, f3,
                       f3 + (1 - 3 * f3) * 0.25, f3 + (1 - 3 * f3) * 0.75, 1.0};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(next.P1[static_cast<std::size_t>(k)], p1[k], 1e-15) << k;
    EXPECT_NEAR(next.P2[static_cast<std::size_t>(k)], p2[k], 1e-15) << k;
  }
  EXPECT_EQ(next.Q, (std::vector<double>{1, 1, 0, 0}));
}

TEST(FrequencyModel, FitIsAMaximumOfTheDirectLikelihood) {
  // References of both clusters and three admixed individuals at four
  // biallelic loci and one triallelic locus.
  const std::vector<int> g = {0, 0, 1, 0, 2, /**/ 0, 1, 0, 0,  0,   // code 2
                              0, 0, 0, 1, 0, /**/ 0, 0, 0, 0,  1,   // code 2
                              1, 1, 1, 1, 1, /**/ 1, 0, 1, 1,  2,   // code 1
                              1, 1, 0, 1, 2, /**/ 1, 1, 1, 1,  2,   // code 1
                              0, 1, 1, 0, 0, /**/ 1, 1, 0, -1, 2,   // admixed
                              0, 0, 0, 1, 1, /**/ 0, 1, 0, 0,  0,   // admixed
                              1, 1, 0, 1, 2, /**/ 1, 0, 1, 1,  2};  // admixed
  FitData d = MakeData(7, 5, 2, g, {2, 2, 2, 2, 3}, {2, 2, 1, 1, 3, 3, 3});
  FitModel m;
  StartModel(d, m, true);
  EmSettings s;
  s.tolerance = 1e-13;
  s.maxCycles = 100000;
  const EmResult r = FitFrequencyModel(d, m, s, nullptr);
  ASSERT_TRUE(r.converged);
  const double best = DirectLogLikelihood(d, m);
  EXPECT_NEAR(r.logLikelihood, best, 1e-9);
  // No single free q, and no shift of frequency between two alleles of a
  // locus in one cluster, raises the likelihood.
  const double delta = 1e-3;
  for (int i = 4; i < 7; ++i)
    for (double step : {-delta, delta}) {
      FitModel t = m;
      double& q = t.Q[static_cast<std::size_t>(i)];
      q = std::min(1.0, std::max(0.0, q + step));
      EXPECT_LE(DirectLogLikelihood(d, t), best + 1e-9) << "individual " << i;
    }
  for (std::vector<double> FitModel::*P : {&FitModel::P1, &FitModel::P2})
    for (int l = 0; l < d.numLoci; ++l)
      for (int a = 0; a < d.NumAlleles[static_cast<std::size_t>(l)]; ++a)
        for (int b = 0; b < d.NumAlleles[static_cast<std::size_t>(l)]; ++b) {
          if (a == b) continue;
          FitModel t = m;
          const std::size_t start = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
          // Frequencies held at the floor stand where the unconstrained
          // maximum would put them at 0 or 1: only interior ones are moved.
          if ((t.*P)[start + a] < 0.01 || (t.*P)[start + b] > 0.99) continue;
          (t.*P)[start + a] -= delta;
          (t.*P)[start + b] += delta;
          EXPECT_LE(DirectLogLikelihood(d, t), best + 1e-9) << "locus " << l << " alleles " << a << ", " << b;
        }
  for (double q : m.Q) {
    EXPECT_GE(q, 0.0);
    EXPECT_LE(q, 1.0);
  }
}

TEST(FrequencyModel, SameResultForAnyNumberOfThreads) {
  // 70 loci: more than one block of loci, so the threads share the work;
  // 150 individuals: more than one block of the genotype layout (the last
  // one partly filled) and more than one chunk of the linkage model's
  // counts.
  const int N = 150, L = 70;
  std::vector<int> g(static_cast<std::size_t>(N) * 2 * L);
  unsigned x = 12345;
  for (int& v : g) {
    x = x * 1103515245u + 12345u;
    v = static_cast<int>((x >> 16) % 3) - 1;  // -1 missing, 0, 1
  }
  std::vector<int> pops(N, 3);
  pops[0] = pops[1] = 2;
  pops[2] = pops[3] = 1;
  FitData d = MakeData(N, L, 2, g, std::vector<int>(L, 2), pops);
  std::vector<FitModel> results;
  for (int threads : {1, 2, 4}) {
    WorkerPool pool(threads);
    FitModel m;
    StartModel(d, m, true);
    FitFrequencyModel(d, m, EmSettings(), &pool);
    // And the linkage model after it: its counts are summed over chunks of
    // individuals in a fixed order.
    d.MapDistances.assign(static_cast<std::size_t>(L), 0.02);
    FitLinkageModel(d, m, 5.0, 2, -1e300, &pool);
    results.push_back(m);
  }
  for (const FitModel& m : results) {
    EXPECT_EQ(m.Q, results[0].Q);
    EXPECT_EQ(m.P1, results[0].P1);
    EXPECT_EQ(m.P2, results[0].P2);
  }
}

TEST(FrequencyModel, VectorAndPlainKernelsGiveTheSameBits) {
  if (!FitWideSetting()) GTEST_SKIP() << "this processor runs the plain kernels only";
  // 150 individuals: two whole blocks of the genotype layout and a part of a
  // third; among 70 loci some of three alleles (the kernels' other path)
  // and one of a single allele, and missing copies at every fourth locus
  // (the others take the kernels' path for blocks without a missing copy).
  const int N = 150, L = 70;
  std::vector<int> alleles(L, 2);
  alleles[5] = alleles[33] = alleles[69] = 3;
  alleles[12] = 1;
  std::vector<int> g(static_cast<std::size_t>(N) * 2 * L);
  unsigned x = 2024;
  for (std::size_t k = 0; k < g.size(); ++k) {
    x = x * 1103515245u + 12345u;
    const int n = alleles[k % L];
    const int v = static_cast<int>((x >> 16) % 16);
    g[k] = v == 0 && k % L % 4 == 0 ? -1 : v % n;
  }
  std::vector<int> pops(N, 3);
  for (int i = 0; i < 10; ++i) pops[static_cast<std::size_t>(i)] = i % 2 == 0 ? 2 : 1;
  FitData d = MakeData(N, L, 2, g, alleles, pops);
  d.MapDistances.assign(static_cast<std::size_t>(L), 0.03);
  // The HMM reads the rows of single bytes where there are some, with the
  // same result as from the rows of ints.
  FitModel start;
  StartModel(d, start, true);
  const double fromInts = HmmLogLikelihood(d, start, 4.0, nullptr);
  CompactGenotypes(d);
  ASSERT_EQ(d.ByteGenotypes.size(), d.Genotypes.size());
  EXPECT_EQ(HmmLogLikelihood(d, start, 4.0, nullptr), fromInts);
  struct Result {
    FitModel fitted, linked;
    double logLikelihood, hmm, r;
  };
  auto run = [&](bool wide) {
    FitWideSetting() = wide;
    WorkerPool pool(3);
    Result out;
    StartModel(d, out.fitted, true, &pool);
    out.logLikelihood = FitFrequencyModel(d, out.fitted, EmSettings(), &pool).logLikelihood;
    out.hmm = HmmLogLikelihood(d, out.fitted, 4.0, &pool);
    out.r = EstimateRate(d, out.fitted, &pool).r;
    out.linked = out.fitted;
    FitLinkageModel(d, out.linked, 4.0, 2, -1e300, &pool);
    FitWideSetting() = true;
    return out;
  };
  const Result wide = run(true), plain = run(false);
  EXPECT_EQ(wide.logLikelihood, plain.logLikelihood);
  EXPECT_EQ(wide.hmm, plain.hmm);
  EXPECT_EQ(wide.r, plain.r);
  for (const auto& [a, b] : {std::pair(&wide.fitted, &plain.fitted), std::pair(&wide.linked, &plain.linked)}) {
    EXPECT_EQ(a->Q, b->Q);
    EXPECT_EQ(a->P1, b->P1);
    EXPECT_EQ(a->P2, b->P2);
  }
  // The plain route is a real fit: the frequency model's log-likelihood is
  // that of the direct sum.
  EXPECT_NEAR(plain.logLikelihood, DirectLogLikelihood(d, plain.fitted), 1e-6 * std::fabs(plain.logLikelihood));
}

// The HMM log-likelihood of the fit against the program's MyForward, whose
// scale factors give it as -sum log s_j, for every phase model.
struct HmmCase {
  const char* name;
  int phased;
  int phaseModel;  // unphased: 1 independent phase, 0 Markov phase
};

class HmmLikelihood : public ::testing::TestWithParam<HmmCase> {};

TEST_P(HmmLikelihood, MatchesTheProgramsForwardRecursion) {
  const HmmCase c = GetParam();
  const int N = 2, L = 6, K = 2;
  // Locus 3 starts a new linkage group; one missing copy at locus 2 of
  // individual 1; locus 4 has three alleles.
  const std::vector<int> g = {0, 1, 1, 0, 2, 0, /**/ 1, 1, 0, 0, 0, 1, 1, 0, -1, 1, 1, 1, /**/ 0, 0, 1, 1, 2, 0};
  FitData d = MakeData(N, L, 2, g, {2, 2, 2, 2, 3, 2}, {3, 3});
  d.phased = c.phased != 0;
  d.MapDistances = {0.0, 0.05, 0.2, -1.0, 0.1, 0.02};
  d.PhaseInfo = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.9, 0.1, 0.5, 0.7, 0.3, 0.6};
  d.PhaseModel = {c.phaseModel, c.phaseModel};
  FitModel m;
  m.Q = {0.3, 0.65};
  m.P1 = {0.7, 0.3, 0.2, 0.8, 0.55, 0.45, 0.9, 0.1, 0.2, 0.3, 0.5, 0.4, 0.6};
  m.P2 = {0.1, 0.9, 0.6, 0.4, 0.35, 0.65, 0.25, 0.75, 0.6, 0.3, 0.1, 0.8, 0.2};
  const double r = 7.5;

  // The same model in the program's arrays.
  NUMLOCI = L;
  NUMINDS = N;
  LINES = 2;
  MAXPOPS = K;
  MAXALLELES = 3;
  MISSING = -9;
  PHASED = c.phased;
  std::vector<int> Genotypes(g);
  for (int& v : Genotypes) v = v < 0 ? MISSING : v;
  std::vector<double> P(static_cast<std::size_t>(L) * K * MAXALLELES, 0.0), Q(static_cast<std::size_t>(N) * K), R(N, r);
  for (int l = 0; l < L; ++l)
    for (int a = 0; a < d.NumAlleles[static_cast<std::size_t>(l)]; ++a) {
      P[PIndex(l, 0, a)] = m.P1[static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a)];
      P[PIndex(l, 1, a)] = m.P2[static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a)];
    }
  for (int i = 0; i < N; ++i) {
    Q[QIndex(i, 0)] = m.Q[static_cast<std::size_t>(i)];
    Q[QIndex(i, 1)] = 1 - m.Q[static_cast<std::size_t>(i)];
  }
  std::vector<double> forward(static_cast<std::size_t>(L) * 2 * K * K), scale(static_cast<std::size_t>(L) * 2);
  std::vector<int> phaseModel = d.PhaseModel;
  for (int i = 0; i < N; ++i) {
    MyForward(d.PhaseInfo.data(), phaseModel.data(), i, forward.data(), Genotypes.data(), d.MapDistances.data(),
              P.data(), Q.data(), R.data(), scale.data());
    double expected = 0;
    const int factors = c.phased ? L * 2 : L;
    for (int k = 0; k < factors; ++k) expected -= std::log(scale[static_cast<std::size_t>(k)]);
    // The program sums some steps in single precision.
    EXPECT_NEAR(IndividualHmmLogLikelihood(d, m, i, r), expected, 1e-5) << c.name << " individual " << i;
  }
}

TEST(SampleHmmLikelihood, RunsCopiesSideBySideAsEachAlone) {
  // The sample's log-likelihood runs phased copies four at a time: against
  // the sum of each free individual's own recursion. Seven individuals (one
  // a reference, left out), so the last group of copies is short; 60 loci
  // with missing copies and a cut.
  const int N = 7, L = 60;
  std::vector<int> g(static_cast<std::size_t>(N) * 2 * L);
  unsigned x = 777;
  for (int& v : g) {
    x = x * 1103515245u + 12345u;
    v = static_cast<int>((x >> 16) % 5) % 3 - 1;  // -1 missing, 0, 1
  }
  FitData d = MakeData(N, L, 2, g, std::vector<int>(L, 2), {3, 3, 2, 3, 3, 3, 3});
  for (int l = 1; l < L; ++l) d.MapDistances[static_cast<std::size_t>(l)] = l == 30 ? -1.0 : 0.01 * (l % 7 + 1);
  FitModel m;
  m.Q = {0.2, 0.7, 1.0, 0.45, 0.9, 0.05, 0.6};
  for (int l = 0; l < L; ++l) {
    const double f1 = 0.05 + 0.9 * ((l * 37) % 100) / 100.0, f2 = 0.95 - 0.8 * ((l * 53) % 100) / 100.0;
    m.P1.insert(m.P1.end(), {f1, 1 - f1});
    m.P2.insert(m.P2.end(), {f2, 1 - f2});
  }
  for (double r : {0.5, 8.0}) {
    double expected = 0.0;
    for (int i = 0; i < N; ++i)
      if (i != 2) expected += IndividualHmmLogLikelihood(d, m, i, r);
    WorkerPool pool(3);
    EXPECT_NEAR(HmmLogLikelihood(d, m, r, &pool), expected, 1e-9 * std::fabs(expected)) << r;
    EXPECT_EQ(HmmLogLikelihood(d, m, r, &pool), HmmLogLikelihood(d, m, r, nullptr)) << r;
  }
}

// Prior x emission of one ancestry path of phased copy c of individual 0
// (bit j of `path`: 0 for cluster 1 at locus j) under the HMM given r. The
// scan holds the frequencies in single precision; the tests' are exact in it.
double PathWeight(const FitData& d, const FitModel& m, const std::vector<int>& g, int c, int path, double r) {
  const int L = d.numLoci;
  double w = 1.0;
  for (int j = 0; j < L; ++j) {
    const int k = (path >> j) & 1;
    const double qk = k == 0 ? m.Q[0] : 1 - m.Q[0];
    if (j == 0) {
      w *= qk;
    } else {
      const int before = (path >> (j - 1)) & 1;
      const double dist = d.MapDistances[static_cast<std::size_t>(j)];
      const double e = dist < 0 ? 0.0 : std::exp(-r * dist);
      w *= (k == before ? e : 0.0) + (1 - e) * qk;
    }
    const int a = g[static_cast<std::size_t>(c * L + j)];
    if (a >= 0) w *= (k == 0 ? m.P1 : m.P2)[static_cast<std::size_t>(2 * j + a)];
  }
  return w;
}

TEST(PosteriorAncestry, MatchesEnumerationOfEveryAncestryPath) {
  // One individual, two phased copies, four loci (one missing copy, a cut
  // between loci 1 and 2): the posterior share against the sum over all 16
  // ancestry paths of each copy, weighted by prior x emission.
  const int L = 4;
  const std::vector<int> g = {0, 1, 1, 0, /**/ 1, -1, 0, 0};
  FitData d = MakeData(1, L, 2, g, {2, 2, 2, 2}, {3});
  d.MapDistances = {0.0, 0.1, -1.0, 0.05};
  FitModel m;
  m.Q = {0.35};
  m.P1 = {0.75, 0.25, 0.125, 0.875, 0.5, 0.5, 0.875, 0.125};
  m.P2 = {0.25, 0.75, 0.625, 0.375, 0.125, 0.875, 0.375, 0.625};
  const double r = 4.0;
  double expected = 0.0;
  for (int c = 0; c < 2; ++c) {
    double total = 0.0, ones = 0.0;
    for (int path = 0; path < 16; ++path) {
      const double w = PathWeight(d, m, g, c, path, r);
      int inFirst = 0;
      for (int j = 0; j < L; ++j) inFirst += ((path >> j) & 1) == 0 ? 1 : 0;
      total += w;
      ones += w * inFirst;
    }
    expected += ones / total;
  }
  expected /= 2.0 * L;
  EXPECT_NEAR(PosteriorAncestryShare(d, m, 0, r), expected, 1e-12);
}

TEST(LinkageModel, OneCycleGivesThePosteriorSharesAndCountsOfEveryAncestryPath) {
  // An admixed individual (two phased copies, four loci, one missing copy, a
  // cut between loci 1 and 2) and a code-2 reference. By enumeration of the
  // 16 ancestry paths of each admixed copy: its posterior share is the new
  // q, and the new cluster-1 frequency of allele a at locus j is (reference
  // copies of a + posterior cluster-1 weight of admixed copies of a) over
  // the same for both alleles, mapped onto [floor, 1 - floor].
  const int L = 4;
  const std::vector<int> g = {0, 1, 1, 0, /**/ 1, -1, 0, 0, /* reference */ 0, 0, 1, 1, /**/ 0, 1, 1, -1};
  FitData d = MakeData(2, L, 2, g, {2, 2, 2, 2}, {3, 2});
  d.MapDistances = {0.0, 0.1, -1.0, 0.05};
  FitModel m;
  m.Q = {0.35, 1.0};
  m.P1 = {0.75, 0.25, 0.125, 0.875, 0.5, 0.5, 0.875, 0.125};
  m.P2 = {0.25, 0.75, 0.625, 0.375, 0.125, 0.875, 0.375, 0.625};
  const double r = 4.0;
  std::vector<double> w1(8, 0.0), w2(8, 0.0);  // expected copies per allele and cluster
  double share = 0.0;
  for (int c = 0; c < 2; ++c) {
    std::vector<double> one(L, 0.0);  // per locus: weight of paths in cluster 1 there
    double total = 0.0;
    for (int path = 0; path < 16; ++path) {
      const double w = PathWeight(d, m, g, c, path, r);
      total += w;
      for (int j = 0; j < L; ++j)
        if (((path >> j) & 1) == 0) one[static_cast<std::size_t>(j)] += w;
    }
    for (int j = 0; j < L; ++j) {
      const double post = one[static_cast<std::size_t>(j)] / total;
      share += post;
      const int a = g[static_cast<std::size_t>(c * L + j)];
      if (a < 0) continue;
      w1[static_cast<std::size_t>(2 * j + a)] += post;
      w2[static_cast<std::size_t>(2 * j + a)] += 1 - post;
    }
  }
  std::vector<double> reference(8, 0.0);  // the reference's copies, all from cluster 1
  for (int c = 0; c < 2; ++c)
    for (int j = 0; j < L; ++j) {
      const int a = g[static_cast<std::size_t>((2 + c) * L + j)];
      if (a >= 0) reference[static_cast<std::size_t>(2 * j + a)] += 1.0;
    }
  // The admixed copies count with the admixed weight, the reference's fully.
  for (double weight : {1.0, 0.5}) {
    d.admixedWeight = weight;
    FitModel fitted = m;
    const LinkageResult result = FitLinkageModel(d, fitted, r, 1, -1e300, nullptr);
    EXPECT_EQ(result.cycles, 1);
    EXPECT_NEAR(fitted.Q[0], share / (2.0 * L), 1e-12);
    EXPECT_EQ(fitted.Q[1], 1.0);
    const double floor = FrequencyFloor(2);
    for (int j = 0; j < L; ++j)
      for (int a = 0; a < 2; ++a) {
        const std::size_t at = static_cast<std::size_t>(2 * j + a);
        const std::size_t first = static_cast<std::size_t>(2 * j);
        auto c1 = [&](std::size_t k) { return reference[k] + weight * w1[k]; };
        EXPECT_NEAR(fitted.P1[at], floor + (1 - 2 * floor) * c1(at) / (c1(first) + c1(first + 1)), 1e-12) << weight;
        EXPECT_NEAR(fitted.P2[at], floor + (1 - 2 * floor) * w2[at] / (w2[first] + w2[first + 1]), 1e-12) << weight;
      }
  }
}

// The same for an unphased individual, by enumeration of every path of the
// pair chain (the ancestry of the copy of the first listed allele and of the
// second) and, for the independent-phase model, of the order of the two
// alleles at every locus: the transition of the Markov-phase model exchanges
// the copies' histories with weight 1 - phi; the independent-phase model
// puts the first allele on the first copy with weight phi.
class UnphasedLinkage : public ::testing::TestWithParam<HmmCase> {};

TEST_P(UnphasedLinkage, OneCycleGivesThePosteriorSharesAndCountsOfEveryPath) {
  const bool independent = GetParam().phaseModel != 0;
  const int L = 4;
  const std::vector<int> g = {0, 1, 1, 0, /**/ 1, -1, 0, 0, /* reference */ 0, 0, 1, 1, /**/ 0, 1, 1, -1};
  FitData d = MakeData(2, L, 2, g, {2, 2, 2, 2}, {3, 1});
  d.phased = false;
  d.MapDistances = {0.0, 0.1, -1.0, 0.05};
  d.PhaseInfo = {0.5, 0.9, 0.2, 0.7, 0.5, 0.5, 0.5, 0.5};
  d.PhaseModel = {GetParam().phaseModel, GetParam().phaseModel};
  FitModel m;
  m.Q = {0.35, 0.0};
  m.P1 = {0.75, 0.25, 0.125, 0.875, 0.5, 0.5, 0.875, 0.125};
  m.P2 = {0.25, 0.75, 0.625, 0.375, 0.125, 0.875, 0.375, 0.625};
  const double r = 4.0;
  const double q[2] = {m.Q[0], 1 - m.Q[0]};
  auto kernel = [&](int j, int from, int to) {
    const double dist = d.MapDistances[static_cast<std::size_t>(j)];
    const double e = dist < 0 ? 0.0 : std::exp(-r * dist);
    return (from == to ? e : 0.0) + (1 - e) * q[to];
  };
  auto factor = [&](int cluster, int j, int a) {
    return a < 0 ? 1.0 : (cluster == 0 ? m.P1 : m.P2)[static_cast<std::size_t>(2 * j + a)];
  };
  // Per locus and listed allele: posterior weight of cluster 1.
  double first[L] = {}, second[L] = {}, total = 0.0;
  const int choices = independent ? 8 : 4;  // state (k, l), and the order of the alleles
  int paths = 1;
  for (int j = 0; j < L; ++j) paths *= choices;
  for (int path = 0; path < paths; ++path) {
    double w = 1.0;
    int code = path, k0 = 0, l0 = 0;
    int fromFirst[L], fromSecond[L];
    for (int j = 0; j < L; ++j) {
      const int choice = code % choices;
      code /= choices;
      const int k = choice & 1, l = (choice >> 1) & 1, crossed = choice >> 2;
      const double phi = d.PhaseInfo[static_cast<std::size_t>(j)];
      if (j == 0) {
        w *= q[k] * q[l];
      } else if (independent) {
        w *= kernel(j, k0, k) * kernel(j, l0, l);
      } else {
        w *= phi * kernel(j, k0, k) * kernel(j, l0, l) + (1 - phi) * kernel(j, k0, l) * kernel(j, l0, k);
      }
      const int a = g[static_cast<std::size_t>(j)], b = g[static_cast<std::size_t>(L + j)];
      if (!independent)
        w *= factor(k, j, a) * factor(l, j, b);
      else if (!crossed)
        w *= phi * factor(k, j, a) * factor(l, j, b);
      else
        w *= (1 - phi) * factor(k, j, b) * factor(l, j, a);
      fromFirst[j] = (crossed ? l : k) == 0;
      fromSecond[j] = (crossed ? k : l) == 0;
      k0 = k;
      l0 = l;
    }
    total += w;
    for (int j = 0; j < L; ++j) {
      first[j] += w * fromFirst[j];
      second[j] += w * fromSecond[j];
    }
  }
  std::vector<double> w1(8, 0.0), w2(8, 0.0);
  double share = 0.0;
  for (int j = 0; j < L; ++j) {
    const double pa = first[j] / total, pb = second[j] / total;
    share += pa + pb;
    const int a = g[static_cast<std::size_t>(j)], b = g[static_cast<std::size_t>(L + j)];
    if (a >= 0) w1[static_cast<std::size_t>(2 * j + a)] += pa, w2[static_cast<std::size_t>(2 * j + a)] += 1 - pa;
    if (b >= 0) w1[static_cast<std::size_t>(2 * j + b)] += pb, w2[static_cast<std::size_t>(2 * j + b)] += 1 - pb;
  }
  // The code-1 reference's alleles count fully for the other cluster, the
  // admixed copies with the admixed weight.
  std::vector<double> reference(8, 0.0);
  for (int c = 0; c < 2; ++c)
    for (int j = 0; j < L; ++j) {
      const int a = g[static_cast<std::size_t>((2 + c) * L + j)];
      if (a >= 0) reference[static_cast<std::size_t>(2 * j + a)] += 1.0;
    }
  for (double weight : {1.0, 0.5}) {
    d.admixedWeight = weight;
    FitModel fitted = m;
    FitLinkageModel(d, fitted, r, 1, -1e300, nullptr);
    EXPECT_NEAR(fitted.Q[0], share / (2.0 * L), 1e-12);
    EXPECT_EQ(fitted.Q[1], 0.0);
    const double floor = FrequencyFloor(2);
    auto c2 = [&](std::size_t k) { return reference[k] + weight * w2[k]; };
    for (int j = 0; j < L; ++j)
      for (int a = 0; a < 2; ++a) {
        const std::size_t at = static_cast<std::size_t>(2 * j + a);
        const std::size_t base = static_cast<std::size_t>(2 * j);
        EXPECT_NEAR(fitted.P1[at], floor + (1 - 2 * floor) * w1[at] / (w1[base] + w1[base + 1]), 1e-12) << j << a;
        EXPECT_NEAR(fitted.P2[at], floor + (1 - 2 * floor) * c2(at) / (c2(base) + c2(base + 1)), 1e-12) << j << a;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(PhaseModels, UnphasedLinkage,
                         ::testing::Values(HmmCase{"independent", 0, 1}, HmmCase{"markov", 0, 0}),
                         [](const ::testing::TestParamInfo<HmmCase>& p) { return p.param.name; });

INSTANTIATE_TEST_SUITE_P(PhaseModels, HmmLikelihood,
                         ::testing::Values(HmmCase{"phased", 1, 1}, HmmCase{"independent", 0, 1},
                                           HmmCase{"markov", 0, 0}),
                         [](const ::testing::TestParamInfo<HmmCase>& p) { return p.param.name; });

}  // namespace
