/*
 * Scans the loci once in order, making each run at or above the level a new region or an extension
 * of the latest one, then sorts the regions by strength. Only the latest region is considered for
 * merging, so positions must not decrease along a chromosome.
 */
#include "report/peaks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

std::vector<Peak> FindPeaks(const std::vector<double>& z, const std::vector<int>& chromosome,
                            const std::vector<double>& position, bool havePositions, double level, double window) {
  const int n = static_cast<int>(z.size());
  auto above = [&](int l) {
    const double v = z[static_cast<std::size_t>(l)];
    return std::isfinite(v) && std::fabs(v) >= level;
  };
  auto chrom = [&](int l) { return chromosome[static_cast<std::size_t>(l)]; };
  std::vector<Peak> peaks;
  for (int l = 0; l < n; ++l) {
    if (!above(l)) continue;
    int end = l;
    while (end + 1 < n && chrom(end + 1) == chrom(l) && above(end + 1)) ++end;
    // With a window of 5, runs ending at 2 cM and starting at 6 cM merge; a gap of exactly 5 does
    // not.
    const bool merge =
        !peaks.empty() && havePositions && chrom(peaks.back().last) == chrom(l) &&
        position[static_cast<std::size_t>(l)] - position[static_cast<std::size_t>(peaks.back().last)] < window;
    if (!merge) peaks.push_back(Peak{l, end, l, 0});
    Peak& p = peaks.back();
    p.last = end;
    // Weaker loci bridged by a merge are not counted in passing.
    for (int k = l; k <= end; ++k) {
      ++p.passing;
      if (std::fabs(z[static_cast<std::size_t>(k)]) > std::fabs(z[static_cast<std::size_t>(p.peak)])) p.peak = k;
    }
    l = end;
  }
  std::stable_sort(peaks.begin(), peaks.end(), [&](const Peak& a, const Peak& b) {
    return std::fabs(z[static_cast<std::size_t>(a.peak)]) > std::fabs(z[static_cast<std::size_t>(b.peak)]);
  });
  return peaks;
}
