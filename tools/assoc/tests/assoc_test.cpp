// vendalor-assoc's numbers against second routes: the local-ancestry dosage
// against the program's reference recursion MyHMM, the regressions against
// the normal equations solved directly (written here from the formulas), the
// tail probabilities against closed forms.
#include "assoc/assoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ran/ran.h"
#include "scan_reference.h"

#if defined(VENDALOR_ASSOC_HTSLIB)
#include <htslib/bgzf.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>
#endif

namespace {

// Local ancestry from the batch engine, every posterior equal to MyHMM's,
// for 1 and 3 threads.
class AncestryTies : public ::testing::TestWithParam<WorldCase> {};

TEST_P(AncestryTies, DosageAndProbabilitiesEqualMyHMM) {
  ModelWorld w = RandomWorld(GetParam());
  std::vector<double> ancestry = FullLocusAncestry();
  for (int i = 0; i < NUMINDS; ++i) ReferenceHMM(w, i, ancestry);
  // Every other individual, so that batches do not line up with the
  // individuals' numbers.
  std::vector<int> inds;
  for (int i = NUMINDS - 1; i >= 0; i -= 2) inds.push_back(i);
  const int n = static_cast<int>(inds.size());
  for (int threads : {1, 3}) {
    w.Prepare(threads);
    LocalAncestry a;
    ComputeLocalAncestry(w.Model(), *w.Work, inds, true, a);
    ASSERT_EQ(a.inds, n);
    for (int c = 0; c < n; ++c)
      for (int j = 0; j < NUMLOCI; ++j) {
        const int i = inds[static_cast<std::size_t>(c)];
        const std::size_t at = static_cast<std::size_t>(j) * n + c;
        if (PHASED != 0) {
          double dosage = 0;
          for (int h = 0; h < LINES; ++h) {
            const double p = ancestry[PhasedAncestryIndex(i, h, j, 0)];
            dosage += p;
            ASSERT_EQ(BitsOf(a.Probs[at * LINES + h]), BitsOf(p))
                << "individual " << i << " copy " << h << " locus " << j;
          }
          ASSERT_EQ(BitsOf(a.Dosage[at]), BitsOf(dosage)) << "individual " << i << " locus " << j;
        } else {
          // gamma(k, l): copy 0 in population k, copy 1 in population l.
          auto gamma = [&](int k, int l) { return ancestry[UnphasedAncestryIndex(i, l, j, k)]; };
          const double dosage = (gamma(0, 0) + gamma(0, 1)) + (gamma(0, 0) + gamma(1, 0));
          ASSERT_EQ(BitsOf(a.Dosage[at]), BitsOf(dosage)) << "individual " << i << " locus " << j;
          ASSERT_EQ(BitsOf(a.Probs[at * 3 + 0]), BitsOf(gamma(0, 0)));
          ASSERT_EQ(BitsOf(a.Probs[at * 3 + 1]), BitsOf(gamma(0, 1) + gamma(1, 0)));
          ASSERT_EQ(BitsOf(a.Probs[at * 3 + 2]), BitsOf(gamma(1, 1)));
        }
      }
  }
}

const WorldCase kAncestryWorlds[] = {
    {"Phased", 1, 1, 45, 37, 2, 2, 0.1, false, 11},
    {"PhasedTriploidThreeAlleles", 1, 1, 23, 29, 3, 3, 0.15, false, 12},
    {"UnphasedIndependent", 0, 1, 41, 33, 2, 2, 0.1, false, 13},
    {"UnphasedMarkov", 0, 0, 38, 31, 2, 3, 0.2, false, 14},
};
INSTANTIATE_TEST_SUITE_P(Worlds, AncestryTies, ::testing::ValuesIn(kAncestryWorlds),
                         [](const auto& world) { return std::string(world.param.name); });

// ---- A second route to the regressions: the normal equations in long double.

using Matrix = std::vector<std::vector<long double>>;

// Inverse of a small matrix by Gauss-Jordan elimination with partial pivoting.
Matrix Inverse(Matrix a) {
  const std::size_t k = a.size();
  Matrix inv(k, std::vector<long double>(k, 0.0L));
  for (std::size_t r = 0; r < k; ++r) inv[r][r] = 1.0L;
  for (std::size_t c = 0; c < k; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < k; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    const long double d = a[c][c];
    for (std::size_t x = 0; x < k; ++x) {
      a[c][x] /= d;
      inv[c][x] /= d;
    }
    for (std::size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const long double f = a[r][c];
      for (std::size_t x = 0; x < k; ++x) {
        a[r][x] -= f * a[c][x];
        inv[r][x] -= f * inv[c][x];
      }
    }
  }
  return inv;
}

// Rows of the full design: the dosage first, then the shared columns.
Matrix FullRows(const Design& d, const std::vector<double>& dosage) {
  Matrix rows(static_cast<std::size_t>(d.n));
  for (int i = 0; i < d.n; ++i) {
    rows[static_cast<std::size_t>(i)].push_back(dosage[static_cast<std::size_t>(i)]);
    for (int c = 0; c < d.k; ++c)
      rows[static_cast<std::size_t>(i)].push_back(d.X[static_cast<std::size_t>(c) * d.n + i]);
  }
  return rows;
}

Matrix CrossProduct(const Matrix& rows, const std::vector<long double>& weight) {
  const std::size_t k = rows[0].size();
  Matrix m(k, std::vector<long double>(k, 0.0L));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t r = 0; r < k; ++r)
      for (std::size_t c = 0; c < k; ++c) m[r][c] += weight[i] * rows[i][r] * rows[i][c];
  return m;
}

struct Reference {
  long double beta, se, stat;
};

// OLS of y on [dosage, X]: beta = (X'X)^-1 X'y, se^2 = rss / (n - k - 1) times
// the dosage's diagonal entry of (X'X)^-1.
Reference ReferenceLinear(const Design& d, const std::vector<double>& dosage, const std::vector<double>& y) {
  const Matrix rows = FullRows(d, dosage);
  const std::size_t k = rows[0].size();
  const Matrix inv = Inverse(CrossProduct(rows, std::vector<long double>(rows.size(), 1.0L)));
  std::vector<long double> xty(k, 0.0L), beta(k, 0.0L);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t r = 0; r < k; ++r) xty[r] += rows[i][r] * y[i];
  for (std::size_t r = 0; r < k; ++r)
    for (std::size_t c = 0; c < k; ++c) beta[r] += inv[r][c] * xty[c];
  long double rss = 0.0L;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    long double fit = 0.0L;
    for (std::size_t r = 0; r < k; ++r) fit += rows[i][r] * beta[r];
    rss += (y[i] - fit) * (y[i] - fit);
  }
  const long double se = std::sqrt(rss / (d.n - static_cast<long double>(k)) * inv[0][0]);
  return {beta[0], se, beta[0] / se};
}

// Logistic regression by Newton's method on the normal equations; `from`
// says which columns of the rows take part (first: whether the dosage does).
std::vector<long double> Newton(const Matrix& rows, const std::vector<double>& y, bool withDosage, long double& logLik,
                                Matrix& inverseInfo) {
  const std::size_t first = withDosage ? 0 : 1, k = rows[0].size() - first;
  std::vector<long double> beta(k, 0.0L);
  for (int it = 0; it < 60; ++it) {
    Matrix info(k, std::vector<long double>(k, 0.0L));
    std::vector<long double> score(k, 0.0L);
    logLik = 0.0L;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      long double eta = 0.0L;
      for (std::size_t r = 0; r < k; ++r) eta += rows[i][first + r] * beta[r];
      const long double mu = 1.0L / (1.0L + std::exp(-eta));
      logLik += y[i] * std::log(mu) + (1 - y[i]) * std::log(1.0L - mu);
      for (std::size_t r = 0; r < k; ++r) {
        score[r] += rows[i][first + r] * (y[i] - mu);
        for (std::size_t c = 0; c < k; ++c) info[r][c] += mu * (1 - mu) * rows[i][first + r] * rows[i][first + c];
      }
    }
    inverseInfo = Inverse(info);
    for (std::size_t r = 0; r < k; ++r)
      for (std::size_t c = 0; c < k; ++c) beta[r] += inverseInfo[r][c] * score[c];
  }
  return beta;
}

// A sample of n individuals with q, two covariates and L dosages; the last
// locus's dosage is 2q, which the design explains.
struct RegressionWorld {
  Design d;
  LocalAncestry a;
  std::vector<int> column;
  std::vector<double> quantitative, binary;
};

RegressionWorld MakeRegressionWorld(int n, int loci, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  RegressionWorld w;
  w.d.n = n;
  w.d.k = 4;
  w.d.X.assign(static_cast<std::size_t>(n) * 4, 1.0);
  // Ancestry columns in a shuffled order, to exercise the column map.
  w.a.inds = n + 3;
  w.a.loci = loci;
  w.a.Dosage.assign(static_cast<std::size_t>(w.a.inds) * loci, 0.5);
  for (int i = 0; i < n; ++i) w.column.push_back((i * 13 + 2) % w.a.inds);  // 13 is prime to every inds used
  for (int i = 0; i < n; ++i) {
    const double q = 0.1 + 0.8 * unit(gen);
    w.d.X[static_cast<std::size_t>(n) + i] = q;
    w.d.X[static_cast<std::size_t>(2 * n) + i] = 40 + 10 * normal(gen) + 5 * q;  // an age
    w.d.X[static_cast<std::size_t>(3 * n) + i] = unit(gen) < 0.5 ? 1 : 0;        // a sex
    for (int j = 0; j < loci; ++j) {
      double dose = 0;
      for (int h = 0; h < 2; ++h) dose += std::min(1.0, std::max(0.0, q + 0.4 * normal(gen)));
      w.a.Dosage[static_cast<std::size_t>(j) * w.a.inds + w.column[static_cast<std::size_t>(i)]] =
          j == loci - 1 ? 2 * q : dose;
    }
    const double dose0 = w.a.Dosage[static_cast<std::size_t>(w.column[static_cast<std::size_t>(i)])];
    const double eta = -1 + 0.8 * dose0 + q + 0.02 * (w.d.X[static_cast<std::size_t>(2 * n) + i] - 40);
    w.quantitative.push_back(eta + normal(gen));
    w.binary.push_back(unit(gen) < 1 / (1 + std::exp(-eta)) ? 1 : 0);
  }
  return w;
}

std::vector<double> DosageColumn(const RegressionWorld& w, int j) {
  std::vector<double> d;
  for (int c : w.column) d.push_back(w.a.Dosage[static_cast<std::size_t>(j) * w.a.inds + c]);
  return d;
}

void ExpectRelative(double value, long double reference, const char* what, int j) {
  EXPECT_NEAR(value, static_cast<double>(reference), 1e-8 * std::fabs(static_cast<double>(reference)))
      << what << " at locus " << j;
}

TEST(Regression, LinearAgreesWithNormalEquations) {
  const RegressionWorld w = MakeRegressionWorld(200, 6, 21);
  std::vector<LocusTest> out;
  std::string problem;
  WorkerPool pool(2);
  ASSERT_TRUE(LinearScan(w.d, w.quantitative, w.a, w.column, out, problem, &pool)) << problem;
  for (int j = 0; j + 1 < w.a.loci; ++j) {
    const Reference r = ReferenceLinear(w.d, DosageColumn(w, j), w.quantitative);
    ExpectRelative(out[j].beta, r.beta, "beta", j);
    ExpectRelative(out[j].se, r.se, "se", j);
    ExpectRelative(out[j].stat, r.stat, "t", j);
    ExpectRelative(out[j].p, StudentP(static_cast<double>(r.stat), 200 - 5), "p", j);
    EXPECT_EQ(out[j].n, 200);
  }
  // The planted effect (0.8 per copy at locus 0) is found.
  EXPECT_LT(out[0].p, 1e-3);
  // A dosage the design explains has no test.
  EXPECT_TRUE(std::isnan(out[w.a.loci - 1].beta));
  EXPECT_TRUE(std::isnan(out[w.a.loci - 1].p));
}

TEST(Regression, LogisticScoreWaldAndLikelihoodRatioAgreeWithNewton) {
  const RegressionWorld w = MakeRegressionWorld(150, 5, 22);
  std::vector<LocusTest> out;
  std::string problem;
  int notConverged = -1;
  ASSERT_TRUE(LogisticScan(w.d, w.binary, w.a, w.column, 1.0, out, notConverged, problem, nullptr)) << problem;
  EXPECT_EQ(notConverged, 0);
  for (int j = 0; j + 1 < w.a.loci; ++j) {
    const Matrix rows = FullRows(w.d, DosageColumn(w, j));
    long double ll0 = 0, ll1 = 0;
    Matrix inv0, inv1;
    const std::vector<long double> beta0 = Newton(rows, w.binary, false, ll0, inv0);
    const std::vector<long double> beta1 = Newton(rows, w.binary, true, ll1, inv1);
    // The score test at the null fit: U^2 / (I_dd - I_d0 I_00^-1 I_0d), from
    // the full information matrix there.
    std::vector<long double> weight;
    long double u = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      long double eta = 0;
      for (std::size_t c = 0; c < beta0.size(); ++c) eta += rows[i][c + 1] * beta0[c];
      const long double mu = 1.0L / (1.0L + std::exp(-eta));
      weight.push_back(mu * (1 - mu));
      u += rows[i][0] * (w.binary[i] - mu);
    }
    const Matrix info = CrossProduct(rows, weight);
    const long double variance = 1.0L / Inverse(info)[0][0];
    ExpectRelative(out[j].scoreZ, u / std::sqrt(variance), "score z", j);
    // Wald and likelihood ratio at the full fit (the dosage is its first
    // coefficient here, the last in the scan).
    ExpectRelative(out[j].beta, beta1[0], "beta", j);
    ExpectRelative(out[j].se, std::sqrt(inv1[0][0]), "se", j);
    ExpectRelative(out[j].lrt, 2 * (ll1 - ll0), "lrt", j);
    EXPECT_DOUBLE_EQ(out[j].lrtP, ChiSquare1P(out[j].lrt));
  }
  EXPECT_TRUE(std::isnan(out[w.a.loci - 1].scoreZ));
  // Loci above the level are scored but not refitted.
  ASSERT_TRUE(LogisticScan(w.d, w.binary, w.a, w.column, 0.0, out, notConverged, problem, nullptr));
  EXPECT_FALSE(std::isnan(out[0].scoreP));
  EXPECT_TRUE(std::isnan(out[0].beta));
}

TEST(Regression, CollinearDesignAndTooFewIndividualsAreRefused) {
  RegressionWorld w = MakeRegressionWorld(30, 2, 23);
  // The sex column becomes 2 - 3 q: a combination of intercept and q.
  for (int i = 0; i < w.d.n; ++i)
    w.d.X[static_cast<std::size_t>(3 * w.d.n) + i] = 2 - 3 * w.d.X[static_cast<std::size_t>(w.d.n) + i];
  std::vector<LocusTest> out;
  std::string problem;
  EXPECT_FALSE(LinearScan(w.d, w.quantitative, w.a, w.column, out, problem, nullptr));
  EXPECT_NE(problem.find("column 4"), std::string::npos) << problem;
  w = MakeRegressionWorld(5, 2, 24);
  EXPECT_FALSE(LinearScan(w.d, w.quantitative, w.a, w.column, out, problem, nullptr));
  int failed = 0;
  std::vector<double> allCases(5, 1.0);
  w = MakeRegressionWorld(40, 2, 25);
  allCases.assign(40, 1.0);
  EXPECT_FALSE(LogisticScan(w.d, allCases, w.a, w.column, 1.0, out, failed, problem, nullptr));
}

// ---- Tail probabilities against closed forms.

TEST(PValues, AgreeWithClosedForms) {
  const double pi = std::acos(-1.0);
  for (double t : {0.0, 0.3, 1.0, 2.5, 12.0, -4.0}) {
    EXPECT_NEAR(StudentP(t, 1), 1 - 2 / pi * std::atan(std::fabs(t)), 1e-13) << t;  // Cauchy
    EXPECT_NEAR(StudentP(t, 2), 1 - std::fabs(t) / std::sqrt(2 + t * t), 1e-13) << t;
    EXPECT_NEAR(StudentP(t, 1e7), NormalP(t), 1e-6) << t;
  }
  EXPECT_NEAR(NormalP(1.959963984540054), 0.05, 1e-15);
  EXPECT_NEAR(ChiSquare1P(3.841458820694124), 0.05, 1e-14);
  EXPECT_NEAR(ChiSquare1P(10.0), NormalP(std::sqrt(10.0)), 1e-16);
  // I_x(a, 1) = x^a and I_x(1, b) = 1 - (1 - x)^b.
  for (double x : {0.01, 0.3, 0.7, 0.99}) {
    EXPECT_NEAR(IncompleteBeta(3.5, 1, x), std::pow(x, 3.5), 1e-14) << x;
    EXPECT_NEAR(IncompleteBeta(1, 4.25, x), 1 - std::pow(1 - x, 4.25), 1e-14) << x;
  }
  // Far tails keep their relative precision: for 1 degree of freedom
  // p = 2 atan(1 / t) / pi, for 2 degrees p = 2 / ((s + t) s), s = sqrt(2 + t^2).
  for (double t : {1e3, 1e6}) {
    const double s = std::sqrt(2 + t * t);
    EXPECT_NEAR(StudentP(t, 1) / (2 / pi * std::atan(1 / t)), 1.0, 1e-10) << t;
    EXPECT_NEAR(StudentP(t, 2) / (2 / ((s + t) * s)), 1.0, 1e-10) << t;
  }
}

// ---- Tables of values per sample.

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(Tables, HeaderIdsAndMatching) {
  const std::vector<std::string> labels = {"ind1", "ind2", "ind3", ""};
  struct Case {
    const char* text;
    bool header;
    std::vector<int> rows;
    const char* how;
  } cases[] = {
      {"sample bmi ldl\nind2 1.5 NA\nind3 2 3\nstranger 1 1\n", true, {1, 2, -1}, "labels"},
      {"3 0.5\n1 1e-2\n", false, {2, 0}, "numbers"},
      {"#ID\tt\n4\t-9\n2\t.\n", true, {3, 1}, "numbers"},
  };
  for (const Case& c : cases) {
    const ValueTable t = ReadValueTable(WriteFile("table.txt", c.text));
    EXPECT_EQ(t.header, c.header) << c.text;
    std::string how;
    EXPECT_EQ(MatchRows(t, labels, "", how), c.rows) << c.text;
    EXPECT_NE(how.find(c.how), std::string::npos) << how;
  }
  // samples.tsv names the individuals by their full IDs.
  const std::string samples = WriteFile("samples.tsv",
                                        "individual\tlabel\tsample\tpopulation\tphenotype\n"
                                        "1\t-\tNA12878\t3\t1\n2\t-\tHG00096\t3\t0\n");
  const ValueTable t = ReadValueTable(WriteFile("pheno.txt", "HG00096 1\nNA12878 0\n"));
  std::string how;
  EXPECT_EQ(MatchRows(t, labels, samples, how), (std::vector<int>{1, 0}));
}

// The importer's covariates.tsv names each row twice, by data-file number and
// by sample; the sample column is no covariate.
TEST(Tables, ImportersCovariateTable) {
  const ValueTable t = ReadValueTable(
      WriteFile("covariates.tsv", "individual\tsample\tage\tsex\n1\tNA12878\t34.5\tNA\n2\tHG00096\t51\t2\n"));
  EXPECT_EQ(t.names, (std::vector<std::string>{"age", "sex"}));
  EXPECT_EQ(t.values, (std::vector<std::vector<std::string>>{{"34.5", "NA"}, {"51", "2"}}));
  std::string how;
  EXPECT_EQ(MatchRows(t, {"", "", ""}, "", how), (std::vector<int>{0, 1}));
}

TEST(Traits, BinaryDetectionAndMissingCounts) {
  const ValueTable t =
      ReadValueTable(WriteFile("traits.txt", "id bin plink q\n1 1 2 0.5\n2 0 1 -9\n3 -9 NA 1\n4 NA 2 NA\n"));
  const std::vector<int> rows = {0, 1, 2, 3};
  const Trait bin = TraitFromTable(t, 0, rows, 6, TraitType::Auto);
  EXPECT_TRUE(bin.binary);
  EXPECT_EQ(bin.missingCode, 1);
  EXPECT_EQ(bin.missingNA, 1);
  EXPECT_EQ(bin.notListed, 2);
  EXPECT_EQ(bin.value[0], 1);
  EXPECT_EQ(bin.value[1], 0);
  const Trait plink = TraitFromTable(t, 1, rows, 4, TraitType::Auto);
  EXPECT_TRUE(plink.binary && plink.plinkCoding);
  EXPECT_EQ(plink.value[0], 1);
  EXPECT_EQ(plink.value[1], 0);
  const Trait q = TraitFromTable(t, 2, rows, 4, TraitType::Auto);
  EXPECT_FALSE(q.binary);
  EXPECT_EQ(q.minusNine, 1);
  EXPECT_EQ(q.value[1], -9);
  EXPECT_FALSE(TraitFromTable(t, 0, rows, 4, TraitType::Quantitative).binary);
}

// The null replicates: each replicate's dosages are those of SimulateData
// then MyHMM for every individual in the order tested, the replicates one
// after the other in the sequence of the seed; the same for any threads and
// any split of the replicates into calls.
TEST_P(AncestryTies, NullReplicatesAreSimulateDataThenMyHMM) {
  ModelWorld w = RandomWorld(GetParam());
  std::vector<int> inds;
  for (int i = NUMINDS - 1; i >= 0; i -= 2) inds.push_back(i);
  const int n = static_cast<int>(inds.size()), reps = 6;
  const uint32_t seed = 4242;
  std::vector<LocalAncestry> whole, part;
  w.Prepare(1);
  NullAncestry(w.Model(), *w.Work, inds, seed, 0, reps, whole);
  ASSERT_EQ(static_cast<int>(whole.size()), reps);
  // On 3 threads, replicates 0 .. 1 and then 2 .. 5.
  w.Prepare(3);
  std::vector<LocalAncestry> split;
  NullAncestry(w.Model(), *w.Work, inds, seed, 0, 2, part);
  split = part;
  NullAncestry(w.Model(), *w.Work, inds, seed, 2, reps - 2, part);
  split.insert(split.end(), part.begin(), part.end());

  std::vector<double> ancestry = FullLocusAncestry();
  SeedSource(seed);
  for (int r = 0; r < reps; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = inds[static_cast<std::size_t>(c)];
      w.Simulate(i);
      ReferenceHMM(w, i, ancestry);
      for (int j = 0; j < NUMLOCI; ++j) {
        double dosage = 0;
        if (PHASED != 0) {
          for (int h = 0; h < LINES; ++h) dosage += ancestry[PhasedAncestryIndex(i, h, j, 0)];
        } else {
          auto gamma = [&](int k, int l) { return ancestry[UnphasedAncestryIndex(i, l, j, k)]; };
          dosage = (gamma(0, 0) + gamma(0, 1)) + (gamma(0, 0) + gamma(1, 0));
        }
        const std::size_t at = static_cast<std::size_t>(j) * n + c;
        ASSERT_EQ(BitsOf(whole[static_cast<std::size_t>(r)].Dosage[at]), BitsOf(dosage))
            << "replicate " << r << " individual " << i << " locus " << j;
        ASSERT_EQ(BitsOf(split[static_cast<std::size_t>(r)].Dosage[at]), BitsOf(dosage))
            << "replicate " << r << " individual " << i << " locus " << j << ", 3 threads";
      }
    }
}

// The genome-wide extremes of the replicates' scans: the largest |t| or
// |score z| of the scan of each replicate's dosages, the same for one
// replicate at a time on one thread and for the whole block on three.
TEST(NullReplicates, ExtremesAreThoseOfEachReplicatesScan) {
  ModelWorld w = RandomWorld({"Phased", 1, 1, 60, 40, 2, 2, 0.1, false, 31});
  std::vector<int> inds;
  for (int i = 0; i < NUMINDS; ++i) inds.push_back(i);
  const int n = NUMINDS, reps = 7;
  Design d;
  d.n = n;
  d.k = 2;
  d.X.assign(static_cast<std::size_t>(2) * n, 1.0);
  std::mt19937 gen(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> quantitative, binary;
  for (int i = 0; i < n; ++i) {
    d.X[static_cast<std::size_t>(n) + i] = w.Q[QIndex(i, 0)];
    quantitative.push_back(2 * w.Q[QIndex(i, 0)] + normal(gen));
    binary.push_back(i % 3 == 0 ? 1 : 0);
  }
  for (bool isBinary : {false, true}) {
    const std::vector<double>& y = isBinary ? binary : quantitative;
    w.Prepare(1);
    std::vector<LocalAncestry> a;
    NullAncestry(w.Model(), *w.Work, inds, 99, 0, reps, a);
    std::vector<int> column(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) column[static_cast<std::size_t>(c)] = c;
    NullReplicates one, block;
    std::string problem;
    ASSERT_TRUE(RunNullReplicates(w.Model(), *w.Work, inds, d, y, isBinary, reps, 99, 1, one, problem)) << problem;
    w.Prepare(3);
    ASSERT_TRUE(RunNullReplicates(w.Model(), *w.Work, inds, d, y, isBinary, reps, 99, 0, block, problem)) << problem;
    for (int r = 0; r < reps; ++r) {
      std::vector<LocusTest> tests;
      int failed = 0;
      ASSERT_TRUE(
          isBinary ? LogisticScan(d, y, a[static_cast<std::size_t>(r)], column, -1.0, tests, failed, problem, nullptr)
                   : LinearScan(d, y, a[static_cast<std::size_t>(r)], column, tests, problem, nullptr));
      double largest = 0;
      int at = -1;
      for (int j = 0; j < NUMLOCI; ++j) {
        const double v =
            std::fabs(isBinary ? tests[static_cast<std::size_t>(j)].scoreZ : tests[static_cast<std::size_t>(j)].stat);
        if (v > largest) {
          largest = v;
          at = j;
        }
      }
      EXPECT_GT(largest, 0) << "replicate " << r;
      EXPECT_EQ(BitsOf(one.extremes[static_cast<std::size_t>(r)]), BitsOf(largest)) << "replicate " << r;
      EXPECT_EQ(one.locus[static_cast<std::size_t>(r)], at) << "replicate " << r;
      EXPECT_EQ(BitsOf(block.extremes[static_cast<std::size_t>(r)]), BitsOf(largest)) << "replicate " << r;
      EXPECT_EQ(block.locus[static_cast<std::size_t>(r)], at) << "replicate " << r;
    }
  }
}

#if defined(VENDALOR_ASSOC_HTSLIB)
// The export read back with htslib: the dosages and probabilities of the
// VCF and of the BCF and the dosages of the matrix are the computed ones to
// the six significant digits of the text files (the single precision of the
// BCF's floats is finer).
TEST_P(AncestryTies, ExportReadsBackWithHtslib) {
  ModelWorld w = RandomWorld(GetParam());
  std::vector<int> inds;
  for (int i = 0; i < NUMINDS; ++i) inds.push_back(i);
  w.Prepare(2);
  LocalAncestry a;
  ComputeLocalAncestry(w.Model(), *w.Work, inds, true, a);
  std::vector<std::string> samples;
  std::vector<ExportSite> sites;
  for (int i = 0; i < NUMINDS; ++i) {
    samples.emplace_back("s");
    samples.back() += std::to_string(i);
  }
  for (int j = 0; j < NUMLOCI; ++j) {
    std::string id = "m";
    id += std::to_string(j);
    sites.push_back({j < 10 ? "chr1" : "chr2", id, "A", "G", 100LL * (j + 1)});
  }
  const std::string prefix = ::testing::TempDir() + "export_" + GetParam().name;
  std::string problem;
  for (bool bcf : {false, true}) {
    SCOPED_TRACE(bcf ? "BCF" : "VCF");
    ASSERT_TRUE(ExportAncestry(prefix, a, PHASED != 0, bcf, samples, sites, problem)) << problem;

    htsFile* in = bcf_open((prefix + (bcf ? ".bcf" : ".vcf.gz")).c_str(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(hts_get_format(in)->format, bcf ? htsExactFormat::bcf : htsExactFormat::vcf);
    bcf_hdr_t* hdr = bcf_hdr_read(in);
    ASSERT_EQ(bcf_hdr_nsamples(hdr), NUMINDS);
    EXPECT_STREQ(hdr->samples[3], "s3");
    bcf1_t* rec = bcf_init();
    float* ds = nullptr;
    float* probs = nullptr;
    int nds = 0, nprobs = 0, j = 0;
    for (; bcf_read(in, hdr, rec) == 0; ++j) {
      ASSERT_LT(j, NUMLOCI);
      bcf_unpack(rec, BCF_UN_ALL);
      EXPECT_STREQ(bcf_hdr_id2name(hdr, rec->rid), sites[static_cast<std::size_t>(j)].chrom.c_str());
      EXPECT_EQ(rec->pos + 1, sites[static_cast<std::size_t>(j)].pos);
      EXPECT_STREQ(rec->d.id, sites[static_cast<std::size_t>(j)].id.c_str());
      ASSERT_EQ(bcf_get_format_float(hdr, rec, "DS", &ds, &nds), NUMINDS);
      ASSERT_EQ(bcf_get_format_float(hdr, rec, PHASED != 0 ? "CP" : "AP", &probs, &nprobs), NUMINDS * a.rows);
      for (int c = 0; c < NUMINDS; ++c) {
        const std::size_t at = static_cast<std::size_t>(j) * NUMINDS + c;
        const double dosage = a.Dosage[at];
        ASSERT_NEAR(ds[c], dosage, 5e-6 * dosage) << "locus " << j << " sample " << c;
        for (int r = 0; r < a.rows; ++r) {
          const double p = a.Probs[at * a.rows + r];
          ASSERT_NEAR(probs[c * a.rows + r], p, 5e-6 * p) << "locus " << j << " sample " << c << " row " << r;
        }
      }
    }
    EXPECT_EQ(j, NUMLOCI);
    std::free(ds);
    std::free(probs);
    bcf_destroy(rec);
    bcf_hdr_destroy(hdr);
    bcf_close(in);
  }
  BGZF* matrix = bgzf_open((prefix + ".tsv.gz").c_str(), "r");
  ASSERT_NE(matrix, nullptr);
  kstring_t line = {0, 0, nullptr};
  int row = -1;
  while (bgzf_getline(matrix, '\n', &line) >= 0) {
    std::istringstream words(line.s);
    std::vector<std::string> cells;
    std::string word;
    while (words >> word) cells.push_back(word);
    ASSERT_EQ(static_cast<int>(cells.size()), NUMINDS + 2);
    if (row >= 0)
      for (int c = 0; c < NUMINDS; ++c) {
        const double x = a.Dosage[static_cast<std::size_t>(row) * NUMINDS + c];
        EXPECT_NEAR(std::stod(cells[static_cast<std::size_t>(c) + 2]), x, 5e-6 * x) << row << " " << c;
      }
    ++row;
  }
  EXPECT_EQ(row, NUMLOCI);
  free(line.s);
  bgzf_close(matrix);
}
#endif

}  // namespace
