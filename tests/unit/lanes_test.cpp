// The batch kernels chain by chain against MyHMM (and SimulateData for
// simulated chains): every posterior the same to the bit, for batches of any
// size, with each chain's own model or one shared, over whole genomes and
// over genomes long enough to be cut into segments.
#include "engine/lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_world.h"
#include "params/params.h"
#include "ran/ran.h"
#include "ran/stream.h"
#include "scan_reference.h"
#include "vendalor/scanwork.h"

namespace {

// k < DrawThreshold(x) exactly when rnd()'s value k / 32768 is below x, for
// every k a draw can give.
TEST(DrawThreshold, MatchesTheComparisonOfEveryDraw) {
  const double xs[] = {0.0,
                       -0.5,
                       1.0,
                       1.5,
                       0.5,
                       0.5 + 1e-17,
                       0.5 - 1e-16,
                       1.0 / 3,
                       1e-300,
                       32767.0 / 32768,
                       1.0 - 1e-16,
                       0.25 + 1e-9,
                       4.9e-324,
                       std::nan(""),
                       1e300,
                       12345.0 / 32768,
                       12345.5 / 32768};
  for (double x : xs) {
    const int32_t t = DrawThreshold(x);
    for (int k = 1; k < 32768; ++k) ASSERT_EQ(k < t, k / 32768.0 < x) << "x " << x << " k " << k;
  }
}

struct BatchCase {
  WorldCase world;
  int chains;
  bool wide;  // 256-bit instructions where the processor has them
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.world.name << "_" << c.chains; }

// Sets the instruction width for one test.
struct Width {
  explicit Width(bool wide) { UseWideVectors(wide); }
  ~Width() { UseWideVectors(true); }
};

const WorldCase kWorlds[] = {
    {"phased", 1, 1, 40, 30, 2, 3, 0.15, false, 41},      {"phased_long", 1, 1, 20, 500, 2, 2, 0.1, false, 42},
    {"independent", 0, 1, 40, 25, 2, 2, 0.15, false, 43}, {"independent_long", 0, 1, 12, 300, 2, 3, 0.1, false, 44},
    {"markov", 0, 0, 40, 25, 2, 2, 0.15, false, 45},      {"markov_long", 0, 0, 12, 300, 2, 2, 0.1, false, 46},
};

std::vector<BatchCase> Cases(std::vector<int> sizes) {
  std::vector<BatchCase> cases;
  for (const WorldCase& world : kWorlds)
    for (int chains : sizes)
      for (bool wide : {true, false}) cases.push_back({world, chains, wide});
  return cases;
}

std::string Name(const testing::TestParamInfo<BatchCase>& info) {
  return std::string(info.param.world.name) + "_chains_" + std::to_string(info.param.chains) +
         (info.param.wide ? "_wide" : "_narrow");
}

class ObservedBatch : public testing::TestWithParam<BatchCase> {};

// Chains of different individuals (and copies), each with its own model.
TEST_P(ObservedBatch, EveryChainAsMyHMM) {
  const BatchCase& c = GetParam();
  const Width width(c.wide);
  ModelWorld w = RandomWorld(c.world);
  w.Prepare(1);
  std::vector<double> ancestry = FullLocusAncestry();
  std::vector<double> carry(static_cast<std::size_t>(c.chains) * NUMLOCI), out0(carry.size()), out1(carry.size());
  std::vector<int32_t> draws(NUMLOCI);
  std::vector<double> scratch(LaneScratchDoubles(NUMLOCI, kMaxVectors, LaneCodesNeeded(MAXALLELES)));
  LaneBatch b;
  b.phased = PHASED != 0;
  b.loci = NUMLOCI;
  b.chains = c.chains;
  b.vectors = VectorsFor(c.chains);
  b.independent = c.world.independent == 1;
  b.perChain = true;
  b.tables = &w.Work->Tables.View;
  b.missingCode = MISSING;
  b.scratch = scratch.data();
  const ScanModel m = w.Model();
  const int copies = PHASED != 0 ? LINES : 1;
  for (int ch = 0; ch < c.chains; ++ch) {
    const int i = ch / copies % NUMINDS, h = ch % copies;
    SetUpIndividual(m, i, carry.data() + static_cast<std::size_t>(ch) * NUMLOCI, draws.data(), draws.data());
    b.chainCarry[ch] = carry.data() + static_cast<std::size_t>(ch) * NUMLOCI;
    b.chainPhi[ch] = w.PhaseInfo.data() + PhaseIndex(i, 0);
    b.chainQ0[ch] = w.Q[QIndex(i, 0)];
    b.chainQ1[ch] = w.Q[QIndex(i, 1)];
    b.genotypes[0][ch] = w.Genotypes.data() + GenoIndex(i, PHASED != 0 ? h : 0, 0);
    b.genotypes[1][ch] = w.Genotypes.data() + GenoIndex(i, PHASED != 0 ? h : 1, 0);
    b.out[ch] = out0.data() + static_cast<std::size_t>(ch) * NUMLOCI;
    b.out1[ch] = PHASED != 0 ? nullptr : out1.data() + static_cast<std::size_t>(ch) * NUMLOCI;
  }
  ASSERT_FALSE(LanePosteriors(b));
  for (int ch = 0; ch < c.chains; ++ch) {
    const int i = ch / copies % NUMINDS, h = ch % copies;
    ReferenceHMM(w, i, ancestry);
    for (int j = 0; j < NUMLOCI; ++j) {
      const std::size_t at = static_cast<std::size_t>(ch) * NUMLOCI + j;
      if (PHASED != 0) {
        ASSERT_EQ(BitsOf(out0[at]), BitsOf(ancestry[PhasedAncestryIndex(i, h, j, 0)]))
            << "chain " << ch << " locus " << j;
      } else {
        ASSERT_EQ(BitsOf(out0[at]), BitsOf(ancestry[UnphasedAncestryIndex(i, 0, j, 0)]))
            << "chain " << ch << " locus " << j;
        ASSERT_EQ(BitsOf(out1[at]), BitsOf(ancestry[UnphasedAncestryIndex(i, 0, j, 1)]))
            << "chain " << ch << " locus " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, ObservedBatch, testing::ValuesIn(Cases({1, 6, 13, 32})), Name);

class SimulatedBatchTest : public testing::TestWithParam<BatchCase> {};

// Replicates of one individual, each chain drawing from its own state of
// the random source: the same alleles as SimulateData from that state, the
// same posteriors as MyHMM on them, and (unphased, out1 null) the sum of the
// posteriors of copy 1 in population 0.
TEST_P(SimulatedBatchTest, EveryChainAsSimulateDataAndMyHMM) {
  const BatchCase& c = GetParam();
  const Width width(c.wide);
  ModelWorld w = RandomWorld(c.world);
  w.Prepare(1);
  const int i = 3, h = PHASED != 0 ? 1 : 0;
  const ScanModel m = w.Model();
  std::vector<double> carry(NUMLOCI), out(static_cast<std::size_t>(c.chains) * NUMLOCI);
  std::vector<int32_t> draw0(NUMLOCI), draw1(NUMLOCI);
  std::vector<double> scratch(LaneScratchDoubles(NUMLOCI, kMaxVectors, LaneCodesNeeded(MAXALLELES)));
  SetUpIndividual(m, i, carry.data(), draw0.data(), draw1.data());
  LaneBatch b;
  SimulatedBatch(b, *w.Work, m, i, carry.data(), draw0.data(), draw1.data(), c.chains, scratch.data());
  // Chain ch starts where SimulateData would, seeded with its own state,
  // start its copy (unphased: each copy).
  auto start = [](int ch) { return 1000003u * static_cast<uint32_t>(ch + 1); };
  for (int ch = 0; ch < c.chains; ++ch) {
    const DrawPositions positions(start(ch));
    for (int copy = 0; copy < (PHASED != 0 ? 1 : 2); ++copy) {
      const int row = PHASED != 0 ? h : copy;
      b.missing[copy] = MissingRow(w.Missing, i, row);
      b.states[copy][ch] = positions.StateAfterDraws(DrawsBeforeCopy(m, i, row));
    }
    b.out[ch] = out.data() + static_cast<std::size_t>(ch) * NUMLOCI;
  }
  ASSERT_FALSE(LanePosteriors(b));
  std::vector<double> ancestry = FullLocusAncestry();
  for (int ch = 0; ch < c.chains; ++ch) {
    SeedSource(start(ch));
    w.Simulate(i);
    ReferenceHMM(w, i, ancestry);
    for (int j = 0; j < NUMLOCI; ++j)
      ASSERT_EQ(BitsOf(out[static_cast<std::size_t>(ch) * NUMLOCI + j]), BitsOf(ReferenceLocusValue(ancestry, i, h, j)))
          << "chain " << ch << " locus " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, SimulatedBatchTest, testing::ValuesIn(Cases({3, 37, kMaxChains})), Name);

}  // namespace
