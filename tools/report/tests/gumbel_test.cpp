#include "report/gumbel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "report/report.h"

namespace {

// Draws from a Gumbel distribution by inversion; the uniform is built from
// the engine's bits so that the draws are the same with every library.
std::vector<double> GumbelDraws(std::mt19937_64& engine, int n, double location, double scale) {
  std::vector<double> x;
  for (int k = 0; k < n; ++k) {
    const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53;
    x.push_back(location - scale * std::log(-std::log(u)));
  }
  return x;
}

// Over many samples of 200 simulated maxima the estimates fall within 1.96
// standard errors of the true values about 95% of the time, and the
// standard errors match the spread of the estimates: the estimates and
// their standard errors are both right.
TEST(ReportGumbel, RecoversKnownParametersWithinTheirStandardErrors) {
  const double location = 3.1, scale = 0.4;
  std::mt19937_64 engine(20260515);
  const int samples = 2000;
  int locationCovered = 0, scaleCovered = 0;
  double sums[2] = {0, 0}, squares[2] = {0, 0}, ses[2] = {0, 0};
  for (int s = 0; s < samples; ++s) {
    const GumbelFit fit = FitGumbel(GumbelDraws(engine, 200, location, scale));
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
  const std::vector<double> x = GumbelDraws(engine, 5000, location, scale);
  const GumbelFit fit = FitGumbel(x);
  ASSERT_TRUE(fit.ok);
  EXPECT_NEAR(fit.location, location, 3 * fit.locationSe);
  EXPECT_NEAR(fit.scale, scale, 3 * fit.scaleSe);
  double scoreLocation = 0.0, scoreScale = 0.0;
  for (double v : x) {
    const double y = (v - fit.location) / fit.scale;
    scoreLocation += 1.0 - std::exp(-y);
    scoreScale += -1.0 + y - y * std::exp(-y);
  }
  EXPECT_NEAR(scoreLocation / 5000, 0.0, 1e-9);
  EXPECT_NEAR(scoreScale / 5000, 0.0, 1e-9);

  // Where the replicates estimate a p-value well, the fit gives the same
  // one; its thresholds are where its p-value is 5% and 1%.
  for (double p : {0.5, 0.2, 0.05}) {
    const double z = location - scale * std::log(-std::log1p(-p));  // the true quantile
    const double empirical = GenomeWidePValue(z, x);
    EXPECT_NEAR(GumbelExceedance(fit, z), empirical, 3 * std::sqrt(p * (1 - p) / 5000)) << p;
  }
  EXPECT_NEAR(GumbelExceedance(fit, GumbelThreshold(fit, 0.05)), 0.05, 1e-12);
  EXPECT_NEAR(GumbelExceedance(fit, GumbelThreshold(fit, 0.01)), 0.01, 1e-12);
  EXPECT_GT(GumbelThreshold(fit, 0.01), GumbelThreshold(fit, 0.05));
  EXPECT_GT(GumbelThresholdSe(fit, 0.01), GumbelThresholdSe(fit, 0.05));
}

TEST(ReportGumbel, TailProbabilitiesKeepTheirDigits) {
  GumbelFit fit;
  fit.ok = true;
  fit.location = 3.0;
  fit.scale = 0.5;
  // 20 scales above the location: 1 - exp(-e^-20) = e^-20 - e^-40 / 2 + ...
  const double expected = std::exp(-20.0) - std::exp(-40.0) / 2;
  EXPECT_NEAR(GumbelExceedance(fit, 13.0) / expected, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(GumbelExceedance(fit, -13.0), GumbelExceedance(fit, 13.0));  // |z| is fitted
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
