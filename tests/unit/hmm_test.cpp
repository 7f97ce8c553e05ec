// The locus ancestry HMM against exact posteriors: every hidden ancestry path
// of a short chain is enumerated in long double and weighted by its
// probability, so the forward-backward recursions, their scaling and the
// layouts of the work arrays and of LocusAncestry are all checked against a
// second route.
#include "vendalor/hmm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "model_world.h"
#include "params/params.h"

namespace {

using Real = long double;

constexpr int kTarget = 1;          // the individual under test
constexpr double kSentinel = -7.0;  // what LocusAncestry holds outside its block

// Exact ingredients of the model for one individual, read from the world by
// plain index arithmetic.
struct Exact {
  const ModelWorld& w;
  int i;

  int K() const { return MAXPOPS; }
  int L() const { return NUMLOCI; }
  Real q(int k) const { return w.Q[static_cast<std::size_t>(i) * MAXPOPS + k]; }
  Real phi(int j) const { return w.PhaseInfo[static_cast<std::size_t>(i) * NUMLOCI + j]; }
  int allele(int copy, int j) const { return w.Genotypes[(static_cast<std::size_t>(i) * LINES + copy) * NUMLOCI + j]; }
  // Chance of allele g in population k at locus j; a missing allele is certain.
  Real emit(int j, int k, int g) const {
    if (g == MISSING) return 1;
    return w.P[(static_cast<std::size_t>(j) * MAXPOPS + k) * MAXALLELES + g];
  }
  // Population k at locus j after population m at locus j - 1: kept with
  // chance e, otherwise redrawn from q.
  Real kernel(int j, int k, int m) const {
    const Real d = w.MapDistances[j];
    const Real e = d < 0 ? 0 : std::exp(-static_cast<Real>(w.R[i]) * d);
    return (k == m ? e : 0) + (1 - e) * q(k);
  }
};

// Digits of `code` in base K: one population per locus.
std::vector<int> Path(long code, int K, int L) {
  std::vector<int> path(L);
  for (int j = 0; j < L; ++j) {
    path[j] = static_cast<int>(code % K);
    code /= K;
  }
  return path;
}

long Power(int base, int exponent) {
  long value = 1;
  for (int t = 0; t < exponent; ++t) value *= base;
  return value;
}

// Prior probability of one ancestry path of one copy.
Real PathPrior(const Exact& x, const std::vector<int>& path) {
  Real prob = x.q(path[0]);
  for (int j = 1; j < x.L(); ++j) prob *= x.kernel(j, path[j], path[j - 1]);
  return prob;
}

// Phased: posterior[(copy * L + j) * K + k].
std::vector<Real> ExactPhased(const Exact& x) {
  const int K = x.K(), L = x.L();
  std::vector<Real> post(static_cast<std::size_t>(LINES) * L * K, 0);
  for (int h = 0; h < LINES; ++h) {
    Real total = 0;
    for (long code = 0; code < Power(K, L); ++code) {
      const std::vector<int> path = Path(code, K, L);
      Real prob = PathPrior(x, path);
      for (int j = 0; j < L; ++j) prob *= x.emit(j, path[j], x.allele(h, j));
      total += prob;
      for (int j = 0; j < L; ++j) post[(static_cast<std::size_t>(h) * L + j) * K + path[j]] += prob;
    }
    for (int j = 0; j < L; ++j)
      for (int k = 0; k < K; ++k) post[(static_cast<std::size_t>(h) * L + j) * K + k] /= total;
  }
  return post;
}

// Unphased: posterior[(j * K + k) * K + l] of copy 0 in k and copy 1 in l.
// Two chromosome histories X and Y each follow the jump process. In the
// independent-phase model a hidden switch per locus says which history
// carries the first listed allele (chance phi: X). In the Markov-phase model
// copy 0 is X at locus 0, and between loci j - 1 and j the copies exchange
// histories with chance 1 - phi_j.
std::vector<Real> ExactUnphased(const Exact& x, bool independent) {
  const int K = x.K(), L = x.L();
  std::vector<Real> post(static_cast<std::size_t>(L) * K * K, 0);
  Real total = 0;
  const long histories = Power(K, L);
  const long switches = independent ? Power(2, L) : Power(2, L - 1);
  for (long cx = 0; cx < histories; ++cx) {
    const std::vector<int> X = Path(cx, K, L);
    const Real priorX = PathPrior(x, X);
    for (long cy = 0; cy < histories; ++cy) {
      const std::vector<int> Y = Path(cy, K, L);
      const Real prior = priorX * PathPrior(x, Y);
      for (long cs = 0; cs < switches; ++cs) {
        Real prob = prior;
        std::vector<int> copy0(L), copy1(L);
        if (independent) {
          for (int j = 0; j < L; ++j) {
            copy0[j] = X[j];
            copy1[j] = Y[j];
            const int a = x.allele(0, j), b = x.allele(1, j);
            if ((cs >> j) & 1)
              prob *= (1 - x.phi(j)) * x.emit(j, X[j], b) * x.emit(j, Y[j], a);
            else
              prob *= x.phi(j) * x.emit(j, X[j], a) * x.emit(j, Y[j], b);
          }
        } else {
          int swapped = 0;
          for (int j = 0; j < L; ++j) {
            if (j > 0) {
              const int exchange = (cs >> (j - 1)) & 1;
              prob *= exchange ? 1 - x.phi(j) : x.phi(j);
              swapped ^= exchange;
            }
            copy0[j] = swapped ? Y[j] : X[j];
            copy1[j] = swapped ? X[j] : Y[j];
            prob *= x.emit(j, copy0[j], x.allele(0, j)) * x.emit(j, copy1[j], x.allele(1, j));
          }
        }
        total += prob;
        for (int j = 0; j < L; ++j) post[(static_cast<std::size_t>(j) * K + copy0[j]) * K + copy1[j]] += prob;
      }
    }
  }
  for (Real& p : post) p /= total;
  return post;
}

// Offsets of LocusAncestry written out: phased (i, copy, locus, population),
// unphased (i, copy-1 state, locus, copy-0 state).
std::size_t PhasedOffset(int i, int h, int j, int k) {
  return ((static_cast<std::size_t>(i) * LINES + h) * NUMLOCI + j) * MAXPOPS + k;
}
std::size_t UnphasedOffset(int i, int l, int j, int k) {
  return ((static_cast<std::size_t>(i) * MAXPOPS + l) * NUMLOCI + j) * MAXPOPS + k;
}

// Single-precision agreement: the running sums and emission factors are
// held in float.
void ExpectClose(double got, Real exact, const std::string& where) {
  const double want = static_cast<double>(exact);
  EXPECT_NEAR(got, want, 1e-5 * std::fabs(want) + 1e-12) << where;
}

// Every entry outside individual `i`'s block of LocusAncestry is untouched.
void ExpectOtherBlocksUntouched(const ModelWorld& w, int i) {
  const std::size_t block = w.LocusAncestry.size() / NUMINDS;
  for (std::size_t at = 0; at < w.LocusAncestry.size(); ++at) {
    if (at / block != static_cast<std::size_t>(i)) {
      ASSERT_EQ(w.LocusAncestry[at], kSentinel) << "entry " << at;
    }
  }
}

enum Model { kPhased, kIndependent, kMarkov };

struct ChainCase {
  const char* name;
  Model model;
  int lines;
  int pops;
  int loci;
  int alleles;
  unsigned seed;
  double missing;  // share of missing alleles
  int cutAt;       // locus with a negative map distance, or -1
  int zeroAt;      // locus with map distance 0, or -1
  bool halfPhi;    // PhaseInfo 0.5 everywhere, else random in [0, 1]
};

// Parameters and a random individual (and neighbours) for one case.
ModelWorld MakeChain(const ChainCase& c) {
  PresetValues();
  NUMINDS = 3;
  NUMLOCI = c.loci;
  LINES = c.model == kPhased ? c.lines : 2;
  PHASED = c.model == kPhased ? 1 : 0;
  MAXPOPS = c.pops;
  MAXALLELES = c.alleles;
  MISSING = -9;
  ModelWorld w;
  w.Allocate();
  std::mt19937 gen(c.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < NUMINDS; ++i) {
    double total = 0;
    for (int k = 0; k < MAXPOPS; ++k) total += w.Q[QIndex(i, k)] = 0.05 + unit(gen);
    for (int k = 0; k < MAXPOPS; ++k) w.Q[QIndex(i, k)] /= total;
    w.R[i] = 0.1 + 2.5 * unit(gen);
    for (int j = 0; j < NUMLOCI; ++j) w.PhaseInfo[PhaseIndex(i, j)] = c.halfPhi ? 0.5 : unit(gen);
    for (int h = 0; h < LINES; ++h)
      for (int j = 0; j < NUMLOCI; ++j)
        w.Geno(i, h, j) = unit(gen) < c.missing ? MISSING : static_cast<int>(unit(gen) * MAXALLELES);
  }
  // Neighbours use the other phase model, so the flag of the individual
  // itself must decide.
  for (int i = 0; i < static_cast<int>(w.PhaseModel.size()); ++i)
    w.PhaseModel[i] = (c.model == kIndependent) == (i == kTarget) ? 1 : 0;
  for (int j = 0; j < NUMLOCI; ++j) {
    for (int k = 0; k < MAXPOPS; ++k) {
      double total = 0;
      for (int a = 0; a < MAXALLELES; ++a) total += w.Freq(j, k, a) = 0.05 + unit(gen);
      // Now and then an allele absent from population 0 (never from all).
      if (k == 0 && unit(gen) < 0.3) {
        total -= w.Freq(j, 0, 0);
        w.Freq(j, 0, 0) = 0.0;
      }
      for (int a = 0; a < MAXALLELES; ++a) w.Freq(j, k, a) /= total;
    }
    w.MapDistances[j] = 0.05 + 1.5 * unit(gen);
  }
  // The distance of locus 0 plays no part.
  w.MapDistances[0] = std::numeric_limits<double>::quiet_NaN();
  if (c.cutAt >= 0) w.MapDistances[c.cutAt] = -1.0;
  if (c.zeroAt >= 0) w.MapDistances[c.zeroAt] = 0.0;
  for (double& v : w.LocusAncestry) v = kSentinel;
  return w;
}

// Runs the HMM on the target and compares every posterior with the exact one.
void CheckAgainstEnumeration(ModelWorld& w, Model model, const std::string& name) {
  w.RunHMM(kTarget);
  const Exact x{w, kTarget};
  const int K = MAXPOPS, L = NUMLOCI;
  if (model == kPhased) {
    const std::vector<Real> post = ExactPhased(x);
    for (int h = 0; h < LINES; ++h)
      for (int j = 0; j < L; ++j)
        for (int k = 0; k < K; ++k)
          ExpectClose(
              w.LocusAncestry[PhasedOffset(kTarget, h, j, k)], post[(static_cast<std::size_t>(h) * L + j) * K + k],
              name + " copy " + std::to_string(h) + " locus " + std::to_string(j) + " pop " + std::to_string(k));
  } else {
    const std::vector<Real> post = ExactUnphased(x, model == kIndependent);
    for (int j = 0; j < L; ++j)
      for (int k = 0; k < K; ++k)
        for (int l = 0; l < K; ++l)
          ExpectClose(
              w.LocusAncestry[UnphasedOffset(kTarget, l, j, k)], post[(static_cast<std::size_t>(j) * K + k) * K + l],
              name + " locus " + std::to_string(j) + " state (" + std::to_string(k) + "," + std::to_string(l) + ")");
  }
  ExpectOtherBlocksUntouched(w, kTarget);
}

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class HmmEnumeration : public testing::TestWithParam<ChainCase> {};

TEST_P(HmmEnumeration, MatchesExactPosteriors) {
  const ChainCase& c = GetParam();
  ModelWorld w = MakeChain(c);
  CheckAgainstEnumeration(w, c.model, c.name);
}

const ChainCase kChains[] = {
    {"phased_two_copies", kPhased, 2, 2, 8, 2, 1, 0.2, 3, 5, false},
    {"phased_haploid_three_alleles", kPhased, 1, 2, 7, 3, 2, 0.3, 2, -1, false},
    {"phased_triploid", kPhased, 3, 2, 6, 2, 3, 0.1, -1, 1, false},
    {"phased_three_populations", kPhased, 2, 3, 6, 3, 4, 0.2, 4, 2, false},
    {"phased_four_alleles_no_missing", kPhased, 2, 2, 8, 4, 5, 0.0, 1, 7, false},
    {"phased_cut_at_first_step", kPhased, 2, 2, 5, 2, 6, 0.4, 1, 3, false},
    {"independent_random_phi", kIndependent, 2, 2, 5, 2, 11, 0.2, 2, 4, false},
    {"independent_half_phi", kIndependent, 2, 2, 5, 3, 12, 0.25, 3, 1, true},
    {"independent_three_populations", kIndependent, 2, 3, 4, 2, 13, 0.1, 2, -1, false},
    {"independent_unbroken", kIndependent, 2, 2, 5, 2, 14, 0.0, -1, -1, false},
    {"markov_random_phi", kMarkov, 2, 2, 5, 2, 21, 0.2, 2, 4, false},
    {"markov_half_phi", kMarkov, 2, 2, 5, 3, 22, 0.25, 3, 1, true},
    {"markov_three_populations", kMarkov, 2, 3, 4, 2, 23, 0.1, -1, 2, false},
    {"markov_no_missing", kMarkov, 2, 2, 5, 2, 24, 0.0, 1, -1, false},
};

INSTANTIATE_TEST_SUITE_P(Chains, HmmEnumeration, testing::ValuesIn(kChains),
                         [](const testing::TestParamInfo<ChainCase>& p) { return std::string(p.param.name); });

// Two populations with q = (0.3, 0.7), jump rate 2, and frequencies
// (0.8, 0.2) and (0.4, 0.6) at every locus.
ModelWorld TwoPopulations(Model model, int loci) {
  PresetValues();
  NUMINDS = 2;
  NUMLOCI = loci;
  LINES = 2;
  PHASED = model == kPhased ? 1 : 0;
  MAXPOPS = 2;
  MAXALLELES = 2;
  ModelWorld w;
  w.Allocate();
  for (int i = 0; i < NUMINDS; ++i) {
    w.Q[QIndex(i, 0)] = 0.3;
    w.Q[QIndex(i, 1)] = 0.7;
    w.R[i] = 2.0;
  }
  for (int j = 0; j < loci; ++j) {
    w.Freq(j, 0, 0) = 0.8;
    w.Freq(j, 0, 1) = 0.2;
    w.Freq(j, 1, 0) = 0.4;
    w.Freq(j, 1, 1) = 0.6;
    w.MapDistances[j] = 0.5;
  }
  for (int& flag : w.PhaseModel) flag = model == kIndependent ? 1 : 0;
  for (double& v : w.LocusAncestry) v = kSentinel;
  return w;
}

TEST(Kernel, KeepsOrRedrawsAncestry) {
  ModelWorld w = TwoPopulations(kPhased, 4);
  w.MapDistances[1] = 9.0;   // the distance before locus 2 must not be used for it
  w.MapDistances[2] = 0.5;   // e = exp(-2 * 0.5) = exp(-1)
  w.MapDistances[3] = -2.0;  // a new linkage group
  struct Row {
    int j, k, m;
    double want;
  };
  const Row rows[] = {
      {2, 0, 0, 0.5575156088200096},
      {2, 0, 1, 0.1896361676485673},
      {2, 1, 0, 0.44248439117999033},
      {2, 1, 1, 0.8103638323514326},
      {3, 0, 0, 0.3},
      {3, 0, 1, 0.3},
      {3, 1, 0, 0.7},
      {3, 1, 1, 0.7},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(Kernel(r.j, 1, r.k, r.m, w.Q.data(), w.R.data(), w.MapDistances.data()), r.want, 1e-15)
        << "locus " << r.j << " pop " << r.k << " after " << r.m;
  // No change of ancestry at distance 0 or with jump rate 0.
  w.MapDistances[2] = 0.0;
  EXPECT_EQ(Kernel(2, 1, 0, 0, w.Q.data(), w.R.data(), w.MapDistances.data()), 1.0);
  EXPECT_EQ(Kernel(2, 1, 1, 0, w.Q.data(), w.R.data(), w.MapDistances.data()), 0.0);
  w.MapDistances[2] = 0.5;
  w.R[1] = 0.0;
  EXPECT_EQ(Kernel(2, 1, 1, 1, w.Q.data(), w.R.data(), w.MapDistances.data()), 1.0);
  EXPECT_EQ(Kernel(2, 1, 0, 1, w.Q.data(), w.R.data(), w.MapDistances.data()), 0.0);
}

// One locus: the posterior is prior times emission, normalised. Alleles 0 and
// 1 on the two listed copies, phi = 0.25. Worked by hand:
// phased copy 0: 0.24 / (0.24 + 0.28) = 6/13; copy 1: 0.06 / (0.06 + 0.42) = 1/8.
// independent: weights q_k q_l E(k, l) = .0144, .0378, .0798, .1176 (k, l in
// order 00, 01, 10, 11) over .2496; Markov: .0144, .1008, .0168, .1176.
TEST(MyHMM, SingleLocusIsNormalisedPriorTimesEmission) {
  struct Row {
    Model model;
    double want[4];  // phased: copy 0 pop 0, copy 0 pop 1, copy 1 pop 0, copy 1 pop 1
  };
  const Row rows[] = {
      {kPhased, {6.0 / 13, 7.0 / 13, 1.0 / 8, 7.0 / 8}},
      {kIndependent, {3.0 / 52, 63.0 / 416, 133.0 / 416, 49.0 / 104}},
      {kMarkov, {3.0 / 52, 21.0 / 52, 7.0 / 104, 49.0 / 104}},
  };
  for (const Row& r : rows) {
    ModelWorld w = TwoPopulations(r.model, 1);
    w.Geno(1, 0, 0) = 0;
    w.Geno(1, 1, 0) = 1;
    w.PhaseInfo[PhaseIndex(1, 0)] = 0.25;
    w.MapDistances[0] = std::numeric_limits<double>::quiet_NaN();
    w.RunHMM(1);
    for (int x = 0; x < 4; ++x) {
      const int outer = x / 2, inner = x % 2;
      const double got = r.model == kPhased ? w.LocusAncestry[PhasedOffset(1, outer, 0, inner)]
                                            : w.LocusAncestry[UnphasedOffset(1, inner, 0, outer)];
      EXPECT_NEAR(got, r.want[x], 1e-6) << "model " << r.model << " entry " << x;
    }
    ExpectOtherBlocksUntouched(w, 1);
  }
}

// With every allele missing the data say nothing and each locus keeps the
// prior, q_k or q_k q_l, whatever the distances and phase weights.
TEST(MyHMM, AllMissingGivesPrior) {
  for (Model model : {kPhased, kIndependent, kMarkov}) {
    ModelWorld w = TwoPopulations(model, 6);
    for (int& g : w.Genotypes) g = MISSING;
    const double distances[] = {5.0, 0.3, -1.0, 0.0, 2.0, 0.7};
    const double phis[] = {0.5, 0.1, 0.9, 0.0, 1.0, 0.3};
    for (int j = 0; j < NUMLOCI; ++j) {
      w.MapDistances[j] = distances[j];
      w.PhaseInfo[PhaseIndex(1, j)] = phis[j];
    }
    w.RunHMM(1);
    const double q[2] = {0.3, 0.7};
    for (int j = 0; j < NUMLOCI; ++j)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          const double got = model == kPhased ? w.LocusAncestry[PhasedOffset(1, a, j, b)]
                                              : w.LocusAncestry[UnphasedOffset(1, b, j, a)];
          EXPECT_NEAR(got, model == kPhased ? q[b] : q[a] * q[b], 1e-6)
              << "model " << model << " locus " << j << " entry " << a << b;
        }
  }
}

// With jump rate 0 each history keeps one ancestry for the whole chain, so
// every locus has the same posterior, proportional to q_k times the product
// of the emissions over all loci (Markov phase with phi = 1: no exchange).
TEST(MyHMM, ZeroJumpRateKeepsOneAncestry) {
  const int alleles[2][5] = {{0, 1, 1, -9, 0}, {1, 1, -9, 0, 0}};
  for (Model model : {kPhased, kIndependent, kMarkov}) {
    ModelWorld w = TwoPopulations(model, 5);
    w.R[1] = 0.0;
    const double phis[] = {0.2, 0.6, 0.5, 0.9, 0.4};
    for (int j = 0; j < NUMLOCI; ++j) {
      w.PhaseInfo[PhaseIndex(1, j)] = model == kMarkov ? 1.0 : phis[j];
      for (int h = 0; h < 2; ++h) w.Geno(1, h, j) = alleles[h][j];
    }
    const Exact x{w, 1};
    // weights[a][b]: phased copy a in population b; unphased state (a, b).
    Real weights[2][2];
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        Real prod = model == kPhased ? x.q(b) : x.q(a) * x.q(b);
        for (int j = 0; j < NUMLOCI; ++j) {
          const int g0 = alleles[0][j], g1 = alleles[1][j];
          if (model == kPhased)
            prod *= x.emit(j, b, alleles[a][j]);
          else if (model == kMarkov)
            prod *= x.emit(j, a, g0) * x.emit(j, b, g1);
          else
            prod *=
                x.phi(j) * x.emit(j, a, g0) * x.emit(j, b, g1) + (1 - x.phi(j)) * x.emit(j, a, g1) * x.emit(j, b, g0);
        }
        weights[a][b] = prod;
      }
    w.RunHMM(1);
    for (int j = 0; j < NUMLOCI; ++j)
      for (int a = 0; a < 2; ++a) {
        const Real rowTotal = weights[a][0] + weights[a][1];
        const Real total = weights[0][0] + weights[0][1] + weights[1][0] + weights[1][1];
        for (int b = 0; b < 2; ++b) {
          if (model == kPhased)
            ExpectClose(w.LocusAncestry[PhasedOffset(1, a, j, b)], weights[a][b] / rowTotal,
                        "phased copy " + std::to_string(a) + " locus " + std::to_string(j));
          else
            ExpectClose(w.LocusAncestry[UnphasedOffset(1, b, j, a)], weights[a][b] / total,
                        "unphased model " + std::to_string(model) + " locus " + std::to_string(j));
        }
      }
  }
}

TEST(MyHMM, SkipsIndividualOfKnownPopulation) {
  for (Model model : {kPhased, kMarkov}) {
    ModelWorld w = TwoPopulations(model, 3);
    w.Individual[1].PopFlag = 1;
    USEPOPINFO = 1;
    w.RunHMM(1);
    for (double v : w.LocusAncestry) EXPECT_EQ(v, kSentinel);
    // The flag alone does not skip.
    USEPOPINFO = 0;
    w.RunHMM(1);
    EXPECT_NE(w.LocusAncestry[w.LocusAncestry.size() / 2], kSentinel);
  }
}

using MyHMMDeathTest = testing::Test;

// An allele of frequency 0 in both populations: no state explains locus 2.
TEST_F(MyHMMDeathTest, ZeroLikelihoodEndsTheRun) {
  for (Model model : {kPhased, kIndependent, kMarkov}) {
    ModelWorld w = TwoPopulations(model, 4);
    w.Freq(2, 0, 1) = 0.0;
    w.Freq(2, 1, 1) = 0.0;
    w.Geno(1, 1, 2) = 1;
    EXPECT_EXIT(
        {
          StdoutToStderr();
          w.RunHMM(1);
        },
        testing::ExitedWithCode(1),
        "^Zero likelihood! \n\n\nExiting the program due to error\\(s\\) listed above\\.\n\n$")
        << "model " << model;
  }
}

TEST_F(MyHMMDeathTest, UnphasedNeedsDiploids) {
  ModelWorld w = TwoPopulations(kMarkov, 3);
  LINES = 1;
  EXPECT_EXIT(
      {
        StdoutToStderr();
        w.RunHMM(0);
      },
      testing::ExitedWithCode(1), "^PHASED is 0 \\(unphased data\\).*PLOIDY is 1\\..*\nExiting the program");
}

}  // namespace
