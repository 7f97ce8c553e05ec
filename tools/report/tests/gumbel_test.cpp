#include "report/gumbel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "report/report.h"

namespace {

// A uniform on (0, 1) built from the engine's bits, so that the draws are
// the same with every library.
double Uniform(std::mt19937_64& engine) { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }

// Tail scores from a Gumbel distribution, by inversion.
std::vector<double> GumbelScores(std::mt19937_64& engine, int n, double location, double scale) {
  std::vector<double> x;
  for (int k = 0; k < n; ++k) x.push_back(location - scale * std::log(-std::log(Uniform(engine))));
  return x;
}

// Largest |z| of genomes whose tail scores are Gumbel, with signs that
// alternate (they play no part).
std::vector<double> Maxima(const std::vector<double>& scores) {
  std::vector<double> z;
  for (double t : scores) z.push_back((z.size() % 2 ? -1.0 : 1.0) * TailScoreZ(t));
  return z;
}

double GumbelTail(double score, double location, double scale) {
  return -std::expm1(-std::exp(-(score - location) / scale));
}

// The tail score by a second route: the normal tail in long double, whose
// wider exponent holds p-values far below the smallest double.
double LongTailScore(double z) {
  const long double a = std::fabs(static_cast<long double>(z));
  return static_cast<double>(-std::log(std::erfc(a / std::sqrt(2.0L))));
}

TEST(ReportGumbel, TailScoresAreMinusTheLogOfTheTwoSidedPValue) {
  // Known normal quantiles: P(|Z| >= 1.959963984540054) = 0.05, and
  // P(|Z| >= 3.290526731491926) = 0.001.
  EXPECT_NEAR(TailScore(1.959963984540054), -std::log(0.05), 1e-12);
  EXPECT_NEAR(TailScore(-3.290526731491926), -std::log(0.001), 1e-12);
  EXPECT_EQ(TailScore(0.0), 0.0);
  // On both sides of where the score leaves the double p-value for the
  // series of the normal tail, and far beyond.
  for (double z : {5.0, 20.0, 36.9, 37.0, 37.1, 40.0, 60.0, 150.0})
    EXPECT_NEAR(TailScore(z) / LongTailScore(z), 1.0, 1e-13) << z;
  EXPECT_EQ(TailScore(-INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(TailScore(NAN)));
  for (double z : {0.3, 1.0, 2.5, 4.0, 12.0, 36.99, 37.01, 80.0})
    EXPECT_NEAR(TailScoreZ(TailScore(z)), z, 1e-13 * z) << z;
  EXPECT_EQ(TailScoreZ(0.0), 0.0);
  EXPECT_EQ(TailScoreZ(INFINITY), INFINITY);
}

// Over many samples of 200 simulated maxima the estimates fall within 1.96
// standard errors of the true values about 95% of the time, and the
// standard errors match the spread of the estimates: the estimates and
// their standard errors are both right.
TEST(ReportGumbel, RecoversKnownParametersWithinTheirStandardErrors) {
  const double location = 6.0, scale = 1.1;
  std::mt19937_64 engine(20260515);
  const int samples = 2000;
  int locationCovered = 0, scaleCovered = 0;
  double sums[2] = {0, 0}, squares[2] = {0, 0}, ses[2] = {0, 0};
  for (int s = 0; s < samples; ++s) {
    const GumbelFit fit = FitGumbel(Maxima(GumbelScores(engine, 200, location, scale)));
    ASSERT_TRUE(fit.ok) << fit.why;
    locationCovered += std::fabs(fit.location - location) <= 1.96 * fit.locationSe;
    scaleCovered += std::fabs(fit.scale - scale) <= 1.96 * fit.scaleSe;
    const double estimate[2] = {fit.location, fit.scale}, se[2] = {fit.locationSe, fit.scaleSe};
    for (int k = 0; k < 2; ++k) {
      sums[k] += estimate[k];
      squares[k] += estimate[k] * estimate[k];
      ses[k] += se[k];
    }
  }
  // 95% of 2000 is 1900, with a binomial standard deviation of 9.7.
  EXPECT_GE(locationCovered, 1870);
  EXPECT_LE(locationCovered, 1930);
  EXPECT_GE(scaleCovered, 1870);
  EXPECT_LE(scaleCovered, 1930);
  // The standard deviation of 2000 estimates is known to about 1.6%.
  for (int k = 0; k < 2; ++k) {
    const double mean = sums[k] / samples;
    const double sd = std::sqrt((squares[k] - samples * mean * mean) / (samples - 1));
    EXPECT_NEAR(ses[k] / samples / sd, 1.0, 0.05) << (k == 0 ? "location" : "scale");
  }

  // One large sample: close to the truth, and at the maximum of the
  // likelihood: both of its score equations vanish there.
  const std::vector<double> x = Maxima(GumbelScores(engine, 5000, location, scale));
  const GumbelFit fit = FitGumbel(x);
  ASSERT_TRUE(fit.ok);
  EXPECT_NEAR(fit.location, location, 3 * fit.locationSe);
  EXPECT_NEAR(fit.scale, scale, 3 * fit.scaleSe);
  double scoreLocation = 0.0, scoreScale = 0.0;
  for (double v : x) {
    const double y = (TailScore(v) - fit.location) / fit.scale;
    scoreLocation += 1.0 - std::exp(-y);
    scoreScale += -1.0 + y - y * std::exp(-y);
  }
  EXPECT_NEAR(scoreLocation / 5000, 0.0, 1e-9);
  EXPECT_NEAR(scoreScale / 5000, 0.0, 1e-9);

  // Where the replicates estimate a p-value well, the fit gives the same
  // one; its thresholds are where its p-value is 5% and 1%.
  for (double p : {0.5, 0.2, 0.05}) {
    const double z = TailScoreZ(location - scale * std::log(-std::log1p(-p)));  // the true quantile
    const double empirical = GenomeWidePValue(z, x);
    EXPECT_NEAR(GumbelExceedance(fit, z), empirical, 3 * std::sqrt(p * (1 - p) / 5000)) << p;
  }
  EXPECT_NEAR(GumbelExceedance(fit, GumbelThreshold(fit, 0.05)), 0.05, 1e-12);
  EXPECT_NEAR(GumbelExceedance(fit, -GumbelThreshold(fit, 0.01)), 0.01, 1e-12);
  EXPECT_GT(GumbelThreshold(fit, 0.01), GumbelThreshold(fit, 0.05));
  EXPECT_GT(GumbelThresholdSe(fit, 0.01), GumbelThresholdSe(fit, 0.05));
  // The standard error of the 5% threshold by a second route: the spread
  // of the thresholds of many fits.
  double sum = 0.0, square = 0.0, se = 0.0;
  for (int s = 0; s < 400; ++s) {
    const GumbelFit f = FitGumbel(Maxima(GumbelScores(engine, 200, location, scale)));
    const double t = GumbelThreshold(f, 0.05);
    sum += t;
    square += t * t;
    se += GumbelThresholdSe(f, 0.05);
  }
  EXPECT_NEAR(se / 400 / std::sqrt((square - sum * sum / 400) / 399), 1.0, 0.1);
}

// A fitted threshold is passed by a new null genome at its rate: over many
// sets of replicates the mean chance that the next genome's largest |z|
// reaches the fitted 5% (1%) threshold is 5% (1%). Shown where the true
// law is known exactly (Gumbel tail scores, with few and with the usual
// number of replicates: a plain plug-in threshold from 20 replicates is
// passed in 6.3% and 1.6% of genomes), and on the largest |z| of linked
// normal statistics, whose law the test finds by simulation (a Gumbel fitted
// to |z| itself is passed in only 3.4% and 0.3% of genomes there).
TEST(ReportGumbel, FittedThresholdsArePassedAtTheirRate) {
  std::mt19937_64 engine(977);
  struct Known {
    int n, sets;
  } known[] = {{20, 1000}, {100, 400}};
  for (const Known& c : known) {
    const double location = 5.0, scale = 1.2;
    double passed5 = 0.0, passed1 = 0.0;
    for (int s = 0; s < c.sets; ++s) {
      const GumbelFit fit = FitGumbel(Maxima(GumbelScores(engine, c.n, location, scale)));
      ASSERT_TRUE(fit.ok);
      passed5 += GumbelTail(TailScore(GumbelThreshold(fit, 0.05)), location, scale);
      passed1 += GumbelTail(TailScore(GumbelThreshold(fit, 0.01)), location, scale);
    }
    EXPECT_NEAR(passed5 / c.sets, 0.05, 0.0035) << c.n << " replicates";
    EXPECT_NEAR(passed1 / c.sets, 0.01, 0.0012) << c.n << " replicates";
  }

  // Six chromosomes of 50 loci whose statistics follow a stationary
  // autoregression with correlation 0.97 between neighbours.
  // Normals in pairs by the Box-Muller transform.
  auto genome = [&engine]() {
    double largest = 0.0;
    for (int c = 0; c < 6; ++c) {
      double z = 0.0;
      int l = 0;
      while (l < 50) {
        const double r = std::sqrt(-2.0 * std::log(Uniform(engine))), angle = 6.283185307179586 * Uniform(engine);
        for (double normal : {r * std::cos(angle), r * std::sin(angle)}) {
          z = l++ == 0 ? normal : 0.97 * z + std::sqrt(1.0 - 0.97 * 0.97) * normal;
          largest = std::max(largest, std::fabs(z));
        }
      }
    }
    return largest;
  };
  std::vector<double> truth(100000);
  for (double& v : truth) v = genome();
  std::sort(truth.begin(), truth.end());
  auto passing = [&truth](double z) {
    return static_cast<double>(truth.end() - std::lower_bound(truth.begin(), truth.end(), z)) / truth.size();
  };
  const int sets = 300;
  double passed5 = 0.0, passed1 = 0.0;
  for (int s = 0; s < sets; ++s) {
    std::vector<double> replicates(100);
    for (double& v : replicates) v = genome();
    const GumbelFit fit = FitGumbel(replicates);
    ASSERT_TRUE(fit.ok);
    passed5 += passing(GumbelThreshold(fit, 0.05));
    passed1 += passing(GumbelThreshold(fit, 0.01));
  }
  EXPECT_NEAR(passed5 / sets, 0.05, 0.005);
  EXPECT_NEAR(passed1 / sets, 0.01, 0.0015);
}

TEST(ReportGumbel, TailProbabilitiesKeepTheirDigits) {
  GumbelFit fit;  // no predictive law: the plain Gumbel tail
  fit.ok = true;
  fit.location = 6.0;
  fit.scale = 0.9;
  // 20 scales above the location: 1 - exp(-e^-20) = e^-20 - e^-40 / 2 + ...
  const double expected = std::exp(-20.0) - std::exp(-40.0) / 2;
  const double z = TailScoreZ(6.0 + 20 * 0.9);
  EXPECT_NEAR(GumbelExceedance(fit, z) / expected, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(GumbelExceedance(fit, -z), GumbelExceedance(fit, z));  // |z| is fitted
  EXPECT_EQ(GumbelExceedance(fit, INFINITY), 0.0);

  // The predictive tail of a real fit keeps its digits too: it falls
  // smoothly, without a floor, far beyond every replicate.
  std::mt19937_64 engine(5);
  const GumbelFit real = FitGumbel(Maxima(GumbelScores(engine, 100, 6.0, 1.0)));
  double last = 1.0;
  for (double zz : {4.0, 6.0, 8.0, 12.0, 20.0, 40.0}) {
    const double p = GumbelExceedance(real, zz);
    EXPECT_GT(p, 0.0) << zz;
    EXPECT_LT(p, last) << zz;
    last = p;
  }
  EXPECT_LT(last, 1e-100);
  // Statistics far beyond any table: no overflow, a p-value of 0 at the end.
  EXPECT_EQ(GumbelExceedance(real, 1e150), 0.0);
  EXPECT_EQ(GumbelExceedance(real, -1e308), 0.0);
  EXPECT_EQ(GumbelExceedance(real, INFINITY), 0.0);
}

TEST(ReportGumbel, RefusesSamplesThatCannotBeFitted) {
  struct Case {
    const char* name;
    std::vector<double> x;
    const char* why;
  } cases[] = {
      {"TooFew", std::vector<double>(19, 3.0), "19 replicates; a fit needs at least 20"},
      {"AllEqual", std::vector<double>(30, -3.0), "every replicate has the same extreme"},
      {"Infinite", {3.0, INFINITY, 2.0}, "an extreme is not a finite number"},
  };
  for (const Case& c : cases) {
    const GumbelFit fit = FitGumbel(c.x);
    EXPECT_FALSE(fit.ok) << c.name;
    EXPECT_EQ(fit.why, c.why) << c.name;
  }
  // Signs play no part: the magnitudes are fitted.
  std::vector<double> x = {2.1, 3.0, 2.5, 4.0, 2.8, 3.3}, negated;
  for (double v : x) negated.push_back(-v);
  const GumbelFit a = FitGumbel(x, 2), b = FitGumbel(negated, 2);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.location, b.location);
  EXPECT_EQ(a.scale, b.scale);
}

}  // namespace
