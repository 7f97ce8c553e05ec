// The fit on simulated data with a known truth: q against each individual's
// realized ancestry share, frequencies against the simulated ones, r against
// the simulated jump rate. The data go through the simulator's files and the
// program's readers, as in a real run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/workers.h"
#include "fit/fit.h"
#include "fit/fit_load.h"
#include "sim/sim.h"

namespace {

struct Errors {
  double q = 0, freq = 0, r = 0;
};

Errors FitSimulated(const SimOptions& base) {
  char pattern[] = "/tmp/fit_accuracy_XXXXXX";
  EXPECT_NE(mkdtemp(pattern), nullptr);
  SimOptions o = base;
  o.folder = pattern;
  SimSample s;
  EXPECT_EQ(SimulateSample(o, s), "");
  EXPECT_EQ(WriteWorkingDirectory(o, s), "");

  char cwd[4096];
  EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(chdir(pattern), 0);
  char name[] = "vendalor-fit";
  char* argv[] = {name, nullptr};
  FitData d;
  LoadFitData(1, argv, d);
  EXPECT_EQ(chdir(cwd), 0);
  std::system((std::string("rm -rf '") + pattern + "'").c_str());

  int ones, twos;
  MarkReferences(d, true, ones, twos);
  const bool supervised = ones > 0;
  WorkerPool pool(2);
  FitModel m;
  StartModel(d, m, supervised);
  const EmResult em = FitFrequencyModel(d, m, EmSettings(), &pool);
  EXPECT_TRUE(em.converged);
  if (!supervised) {
    double mean = 0;
    for (double q : m.Q) mean += q;
    if (mean / d.numInds > 0.5) SwapClusters(m);
  }
  WrittenModel w;
  RoundForWriting(d, m, w);
  FitModel loaded;
  ModelFromWritten(d, w, loaded);
  const RateResult rate = EstimateRate(d, loaded, &pool);
  // As the tool does: q and frequencies refitted under the HMM.
  d.admixedWeight = kAdmixedWeight;
  FitLinkageModel(d, m, rate.r, kLinkageCycles, -1e300, &pool);
  RoundForWriting(d, m, w);
  ModelFromWritten(d, w, loaded);

  Errors e;
  // q of the admixed individuals against the share of their copies that the
  // simulation drew from population index 0 (cluster 1).
  const int admixed = o.cases + o.controls;
  for (int i = 0; i < admixed; ++i) {
    long fromFirst = 0;
    for (int row = 0; row < 2; ++row)
      for (int l = 0; l < s.numLoci; ++l) fromFirst += s.RowAncestry[RowIndex(s, i, row, l)] == 0 ? 1 : 0;
    const double share = static_cast<double>(fromFirst) / (2.0 * s.numLoci);
    const double diff = loaded.Q[static_cast<std::size_t>(i)] - share;
    e.q += diff * diff;
  }
  e.q = std::sqrt(e.q / admixed);
  // Frequencies by allele code against the true ones.
  long count = 0;
  for (int l = 0; l < s.numLoci; ++l)
    for (int a = 0; a < d.NumAlleles[static_cast<std::size_t>(l)]; ++a) {
      const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a);
      const int code = d.Translation[at];
      for (int pop = 0; pop < 2; ++pop) {
        const double truth = static_cast<double>(s.TrueFreqs[FreqIndex(l, pop, code - 1)]) / kMillion;
        const double diff = (pop == 0 ? loaded.P1[at] : loaded.P2[at]) - truth;
        e.freq += diff * diff;
        ++count;
      }
    }
  e.freq = std::sqrt(e.freq / count);
  e.r = rate.r / o.jumpRate - 1.0;
  std::printf("q rmse %.4f, frequency rmse %.4f, r %.3f (relative error %+.3f), %d cycles\n", e.q, e.freq, rate.r, e.r,
              em.cycles);
  return e;
}

TEST(Accuracy, SupervisedByReferenceIndividuals) {
  SimOptions o;
  o.cases = 200;
  o.controls = 200;
  o.referenceInds = 100;
  o.loci = 1000;
  o.groups = 5;
  o.groupLength = 2.0;
  o.jumpRate = 6.0;
  o.seed = 11;
  const Errors e = FitSimulated(o);
  // 1000 markers, half of them strongly informative: the frequency model
  // reaches about 0.027 here, the refit under the HMM about 0.019.
  EXPECT_LT(e.q, 0.023);
  EXPECT_LT(e.freq, 0.03);
  EXPECT_LT(std::fabs(e.r), 0.10);
}

TEST(Accuracy, RefinedQOnTwoThousandMarkers) {
  // 1000 admixed individuals at 2000 markers with 100 references per
  // population: the q refitted under the HMM reach about 0.0143 of each
  // individual's realized share, and so does the posterior share given the
  // true frequencies and r: that is what these markers tell. The
  // frequencies refitted under the HMM reach about 0.015 (0.019 from the
  // frequency model alone).
  SimOptions o;
  o.cases = 500;
  o.controls = 500;
  o.referenceInds = 100;
  o.loci = 2000;
  o.groups = 10;
  o.groupLength = 2.0;
  o.jumpRate = 6.0;
  o.seed = 13;
  const Errors e = FitSimulated(o);
  EXPECT_LT(e.q, 0.017);
  EXPECT_LT(e.freq, 0.017);
  EXPECT_LT(std::fabs(e.r), 0.10);
}

TEST(Accuracy, UnphasedDataWithMissingGenotypes) {
  SimOptions o;
  o.cases = 200;
  o.controls = 200;
  o.referenceInds = 100;
  o.loci = 800;
  o.groups = 4;
  o.groupLength = 2.0;
  o.jumpRate = 8.0;
  o.phased = 0;
  o.missingRate = 0.05;
  o.seed = 12;
  const Errors e = FitSimulated(o);
  // The refit under the pair chain reaches about 0.029 (0.033 from the
  // frequency model alone).
  EXPECT_LT(e.q, 0.031);
  EXPECT_LT(e.freq, 0.03);
  // The scan's unphased model takes either order of the two alleles as
  // equally likely at every locus, independently of the next: it does not
  // follow a copy along the chromosome, and its r comes out higher than
  // the simulated one (about 16 % here).
  EXPECT_LT(std::fabs(e.r), 0.25);
}

}  // namespace
