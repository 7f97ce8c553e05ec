// The calibration of the genome-wide fit alone, on data sets kept by
// null_calibration.sh --keep: each replicate of each data set (or the first
// HELD_OUT_PER_SET) is taken in turn as the observed genome and the fit is
// made to the others, so that observed and replicates are exchangeable by
// construction. Prints, per statistic, how often the held-out replicate
// reaches the fitted 5% and 1% thresholds, with 95% Wilson intervals. The
// intervals are too narrow: the held-out genomes of one data set share its
// model, and with RANDOMIZE 0 replicate r of every data set is drawn from the
// same random numbers.
// Usage: report_holdout KEPT_FOLDER [HELD_OUT_PER_SET]
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "report/gumbel.h"

namespace {

std::string Wilson(long k, long n) {
  const double z = 1.96, p = static_cast<double>(k) / n, z2n = z * z / n;
  const double centre = (p + z2n / 2) / (1 + z2n);
  const double half = z * std::sqrt(p * (1 - p) / n + z2n / (4.0 * n)) / (1 + z2n);
  char text[80];
  std::snprintf(text, sizeof text, "%.2f%% [%.2f%%, %.2f%%]", 100 * p, 100 * (centre - half), 100 * (centre + half));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: report_holdout KEPT_FOLDER [HELD_OUT_PER_SET]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int perSet = argc > 2 ? std::atoi(argv[2]) : 1 << 30;
  DIR* folder = opendir(root.c_str());
  if (folder == nullptr || perSet < 1) {
    std::fprintf(stderr, "report_holdout: can't read the folder \"%s\" (or the count is not 1 or more).\n",
                 root.c_str());
    return 1;
  }
  std::vector<std::string> sets;
  while (const dirent* e = readdir(folder))
    if (e->d_name[0] != '.') sets.push_back(e->d_name);
  closedir(folder);
  std::sort(sets.begin(), sets.end());
  for (int s = 1; s <= 2; ++s) {
    long n = 0, passed5 = 0, passed1 = 0, skipped = 0;
    for (const std::string& set : sets) {
      const std::string path = root + "/" + set + "/output_extrs" + std::to_string(s);
      std::ifstream in(path);
      std::vector<double> x;
      double v = 0.0;
      while (in >> v) x.push_back(v);
      if (x.size() < static_cast<std::size_t>(kMinFitReplicates) + 1) {
        ++skipped;
        continue;
      }
      for (int j = 0; j < perSet && static_cast<std::size_t>(j) < x.size(); ++j) {
        std::vector<double> rest;
        for (std::size_t i = 0; i < x.size(); ++i)
          if (i != static_cast<std::size_t>(j)) rest.push_back(x[i]);
        const GumbelFit fit = FitGumbel(rest);
        if (!fit.ok) continue;
        const double z = std::fabs(x[static_cast<std::size_t>(j)]);
        ++n;
        passed5 += z >= GumbelThreshold(fit, 0.05);
        passed1 += z >= GumbelThreshold(fit, 0.01);
      }
    }
    if (n == 0) {
      std::printf("test%d: no data set with enough replicates (%ld left out)\n", s, skipped);
      continue;
    }
    std::printf("test%d: %ld held-out replicates of %zu data sets; passing the fitted 5%%: %s; the fitted 1%%: %s\n", s,
                n, sets.size() - static_cast<std::size_t>(skipped), Wilson(passed5, n).c_str(),
                Wilson(passed1, n).c_str());
  }
  return 0;
}
