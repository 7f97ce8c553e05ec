#include "vendalor/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "params/params.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct AbsMaxCase {
  const char* what;
  std::vector<double> values;
  double want;  // NaN: the result must be NaN
};

TEST(FindAbsMax, PicksElementOfLargestMagnitudeWithItsSign) {
  const AbsMaxCase cases[] = {
      {"largest last", {0.5, -3.7, 3.2, 4.0}, 4.0},
      {"same integer part, larger later", {-3.7, 3.9}, 3.9},
      {"fraction decides", {-2.1, 2.9}, 2.9},
      {"negative wins", {1.5, -2.25, 2.0}, -2.25},
      {"all below 1", {0.3, -0.7, 0.2}, -0.7},
      {"tie keeps the earliest", {2.5, -2.5}, 2.5},
      {"tie keeps the earliest negative", {-2.5, 2.5}, -2.5},
      {"zeros", {0.0, -0.0}, 0.0},
      {"NaNs passed over", {kNaN, -1.5, kNaN, 1.2}, -1.5},
      {"NaN after the best", {0.25, kNaN}, 0.25},
      {"every element NaN", {kNaN, kNaN}, kNaN},
      {"single NaN", {kNaN}, kNaN},
      {"infinite statistic", {3.0, -kInf, kInf}, -kInf},
      {"beyond 32-bit integers", {3e9, -1e300}, -1e300},
      {"empty", {}, 0.0},
  };
  for (const AbsMaxCase& c : cases) {
    const double got = FindAbsMax(c.values.data(), static_cast<int>(c.values.size()));
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.what << ": got " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.what;
    }
  }
}

TEST(FindAbsMax, ReadsOnlyTheGivenLength) {
  const double values[] = {1.0, 9.0};
  EXPECT_EQ(FindAbsMax(values, 1), 1.0);
  EXPECT_EQ(FindAbsMax(values, 0), 0.0);
}

// (series - mean) / sqrt(variance), worked by hand.
TEST(GetTest1, StandardisesDeviationFromGenomeMean) {
  PresetValues();
  NUMLOCI = 8;
  const double series[] = {0.4, 0.5, 0.7, 0.6, 0.5, 0.3, 0.6, 0.6};
  const double variance[] = {0.01, 0.04, 0.0009, 0.0, 0.0, kNaN, -0.01, kInf};
  double out[8];
  GetTest1(out, 0.5, series, variance);
  EXPECT_NEAR(out[0], -1.0, 1e-12);
  EXPECT_EQ(out[1], 0.0);  // the locus equals the genome mean
  EXPECT_NEAR(out[2], 0.2 / 0.03, 1e-12);
  EXPECT_TRUE(std::isnan(out[3]));  // a null variance of 0 defines no statistic
  EXPECT_TRUE(std::isnan(out[4]));  // nor with a deviation of 0
  EXPECT_TRUE(std::isnan(out[5]));  // undefined variance (fewer than two replicates)
  EXPECT_TRUE(std::isnan(out[6]));  // a negative variance
  EXPECT_TRUE(std::isnan(out[7]));  // an infinite one, which would give 0
}

// ((cases - case mean) - (controls - control mean)) / sqrt(sum of variances).
TEST(GetTest2, ComparesTheGroupsDeviations) {
  PresetValues();
  NUMLOCI = 4;
  const double cases[] = {0.6, 0.5, 0.7, 0.5};
  const double controls[] = {0.45, 0.5, 0.6, 0.4};
  const double caseVariance[] = {0.01, 0.02, 0.05, 0.0};
  const double controlVariance[] = {0.03, 0.02, 0.05, 0.0};
  double out[4];
  GetTest2(out, 0.5, 0.4, cases, controls, caseVariance, controlVariance);
  EXPECT_NEAR(out[0], 0.05 / 0.2, 1e-12);  // deviations 0.1 and 0.05
  EXPECT_NEAR(out[1], -0.1 / 0.2, 1e-12);  // deviations 0 and 0.1
  EXPECT_NEAR(out[2], 0.0, 1e-12);         // both groups deviate by 0.2
  EXPECT_TRUE(std::isnan(out[3]));         // equal deviations over a variance of 0
}

}  // namespace
