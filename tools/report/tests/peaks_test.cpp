#include "report/peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct PeakCase {
  const char* name;
  std::vector<double> z;
  std::vector<int> chromosome;
  std::vector<double> cm;  // empty: no map positions
  double level, window;
  std::vector<Peak> peaks;  // {first, last, peak, passing}, largest |z| first
};

TEST(ReportPeaks, RegionsAboveTheLevelMergedWithinTheWindow) {
  const double nan = std::nan("");
  const PeakCase cases[] = {
      {"OnePeak",
       {0.5, 1.0, 3.5, 4.2, 3.1, 1.0, 0.2},
       {0, 0, 0, 0, 0, 0, 0},
       {0, 1, 2, 3, 4, 5, 6},
       3,
       10,
       {{2, 4, 3, 3}}},
      // Runs 2-3 and 6-7 end 3 cM apart: one region, its peak the larger.
      {"TwoCloserThanTheWindow",
       {0, 0, 3.2, 3.9, 1, 2, -4.5, 3.3, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       3,
       10,
       {{2, 7, 6, 4}}},
      // The same runs 15 cM apart: two peaks, the stronger (negative) first.
      {"TwoFartherThanTheWindow",
       {0, 0, 3.2, 3.9, 1, 2, -4.5, 3.3, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 5, 10, 15, 20, 25, 30, 35, 40},
       3,
       10,
       {{6, 7, 6, 2}, {2, 3, 3, 2}}},
      // Facing ends exactly one window apart are not closer than it.
      {"GapOfExactlyTheWindow", {3.5, 0, 3.6}, {0, 0, 0}, {0, 5, 10}, 3, 10, {{2, 2, 2, 1}, {0, 0, 0, 1}}},
      // The last locus of one chromosome and the first of the next: never
      // merged, though their map positions are close.
      {"PeaksAtChromosomeEdges",
       {0, 1, 3.4, 5.0, 0.1, 0},
       {0, 0, 0, 1, 1, 1},
       {0, 50, 99, 0, 1, 2},
       3,
       10,
       {{3, 3, 3, 1}, {2, 2, 2, 1}}},
      {"NoLocusAboveTheLevel", {0.5, -2.9, 2.99, nan, 1}, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, 3, 10, {}},
      // Equality reaches the level; a value that is not a number breaks a
      // run; without map positions runs stay apart.
      {"NanBreaksARunWithoutPositions", {3.0, nan, -3.0, 3.0}, {0, 0, 0, 0}, {}, 3, 10, {{0, 0, 0, 1}, {2, 3, 2, 2}}},
      {"ThreeRunsChainedIntoOne", {4, 0, 4.5, 0, 5}, {0, 0, 0, 0, 0}, {0, 8, 16, 24, 32}, 3, 17, {{0, 4, 4, 3}}},
  };
  for (const PeakCase& c : cases) {
    std::vector<double> cm = c.cm;
    if (cm.empty()) cm.assign(c.z.size(), 0.0);
    const std::vector<Peak> got = FindPeaks(c.z, c.chromosome, cm, !c.cm.empty(), c.level, c.window);
    ASSERT_EQ(got.size(), c.peaks.size()) << c.name;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, c.peaks[k].first) << c.name << " peak " << k;
      EXPECT_EQ(got[k].last, c.peaks[k].last) << c.name << " peak " << k;
      EXPECT_EQ(got[k].peak, c.peaks[k].peak) << c.name << " peak " << k;
      EXPECT_EQ(got[k].passing, c.peaks[k].passing) << c.name << " peak " << k;
    }
  }
}

}  // namespace
