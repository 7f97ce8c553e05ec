// Null replicates of the whole association scan. Every tested individual's
// alleles are simulated again from the fitted model (an ancestry path from
// its own q and r, then an allele per observed locus from the estimates),
// exactly as the program's extreme-value replicates simulate them, and its
// local ancestry is computed from them with the same batch engine; the trait
// and covariates stay as observed. The largest statistic of each replicate
// over the genome gives the null distribution of the genome-wide extreme.
//
// The draws of replicate r lie in the random sequence from the seed one
// replicate after the other, individual after individual in the order
// tested; each chain is positioned where its draws begin, so every value is
// the same whatever the threads or the replicates scanned at once.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "assoc/assoc.h"
#include "base/progress.h"
#include "engine/lanes.h"
#include "engine/workers.h"
#include "params/params.h"
#include "ran/stream.h"
#include "report/report.h"
#include "vendalor/driver.h"

namespace {

// Memory the dosages of the replicates scanned at once may take.
constexpr std::size_t kNullBytes = std::size_t{256} << 20;

struct DrawLayout {
  std::vector<uint64_t> start;  // per individual: its first draw within a replicate
  uint64_t perReplicate = 0;
};

DrawLayout LayOutDraws(const ScanModel& m, const std::vector<int>& individuals) {
  DrawLayout d;
  d.start.resize(individuals.size());
  for (std::size_t k = 0; k < individuals.size(); ++k) {
    d.start[k] = d.perReplicate;
    d.perReplicate += DrawsPerSimulation(m, individuals[k]);
  }
  return d;
}

}  // namespace

int NullBlock(int individuals, int loci, int replicates) {
  // The dosages twice over: as the individuals give them, then by locus.
  const std::size_t perReplicate =
      std::max<std::size_t>(1, static_cast<std::size_t>(individuals) * static_cast<std::size_t>(loci)) * 2 *
      sizeof(double);
  const std::size_t fits = std::max<std::size_t>(1, kNullBytes / perReplicate);
  return static_cast<int>(std::clamp<std::size_t>(fits, 1, std::min(kMaxChains, std::max(replicates, 1))));
}

void NullAncestry(const ScanModel& m, ScanWork& w, const std::vector<int>& individuals, uint32_t seed, int first,
                  int count, std::vector<LocalAncestry>& out) {
  const int n = static_cast<int>(individuals.size());
  const int L = w.Shape.loci;
  const bool phased = w.Shape.phased;
  count = std::clamp(count, 0, kMaxChains);
  out.resize(static_cast<std::size_t>(count));
  for (LocalAncestry& a : out) {
    a.inds = n;
    a.loci = L;
    a.rows = 0;
    a.Dosage.assign(static_cast<std::size_t>(n) * L, 0.0);
    a.Probs.clear();
  }
  if (n == 0 || L == 0 || count == 0) return;
  CheckScanModel();
  const DrawLayout draws = LayOutDraws(m, individuals);
  const DrawPositions positions(seed);

  // The posteriors of one individual's chains (one per replicate): phased,
  // a row of population-0 posteriors per chain for the copy in hand;
  // unphased, the four pair posteriors per locus.
  const std::size_t perChain = phased ? static_cast<std::size_t>(L) : static_cast<std::size_t>(4) * L;
  const std::size_t perWorker = perChain * static_cast<std::size_t>(count);
  std::vector<double> buffers(perWorker * w.Workers.size());
  // The dosages of replicate c and individual k along the loci at
  // (c * n + k) * L, so that each individual writes its own rows.
  std::vector<double> byIndividual(static_cast<std::size_t>(count) * n * L, 0.0);
  std::atomic<int> firstFailing{n};

  auto task = [&](long index, int worker) {
    const int k = static_cast<int>(index);
    const int i = individuals[static_cast<std::size_t>(k)];
    WorkerBuffers& b = w.Workers[static_cast<std::size_t>(worker)];
    double* values = buffers.data() + perWorker * static_cast<std::size_t>(worker);
    SetUpIndividual(m, i, b.carry.data(), b.draw0.data(), b.draw1.data());
    LaneBatch& batch = b.batches[0];
    for (int h = 0; h < w.Shape.copies; ++h) {
      SimulatedBatch(batch, w, m, i, b.carry.data(), b.draw0.data(), b.draw1.data(), count, b.scratch.data());
      for (int copy = 0; copy < (phased ? 1 : 2); ++copy) {
        const int row = phased ? h : copy;
        batch.missing[copy] = MissingRow(*m.Missing, i, row);
        const uint64_t offset = draws.start[static_cast<std::size_t>(k)] + DrawsBeforeCopy(m, i, row);
        for (int c = 0; c < count; ++c)
          batch.states[copy][c] =
              positions.StateAfterDraws(static_cast<uint64_t>(first + c) * draws.perReplicate + offset);
      }
      for (int c = 0; c < count; ++c) {
        if (phased)
          batch.out[c] = values + static_cast<std::size_t>(c) * L;
        else
          batch.pairs[c] = values + static_cast<std::size_t>(c) * 4 * L;
      }
      if (LanePosteriors(batch)) {
        // The first failing individual in order names the individual.
        int seen = firstFailing.load();
        while (k < seen && !firstFailing.compare_exchange_weak(seen, k)) {
        }
        return;
      }
      // The dosage formed as the observed pass forms it.
      for (int c = 0; c < count; ++c) {
        double* dosage = byIndividual.data() + (static_cast<std::size_t>(c) * n + k) * L;
        const double* v = values + static_cast<std::size_t>(c) * perChain;
        for (int j = 0; j < L; ++j) {
          double& d = dosage[j];
          if (phased) {
            d += v[j];
          } else {
            const double* pr = v + static_cast<std::size_t>(j) * 4;
            d = (pr[0] + pr[1]) + (pr[0] + pr[2]);
          }
        }
      }
    }
  };
  RunTasks(*w.Pool, w.Waits, n, task, [] { return false; });
  if (firstFailing.load() < n) ZeroLikelihood(individuals[static_cast<std::size_t>(firstFailing.load())]);

  // By locus, a tile of individuals and loci at a time.
  constexpr int kTile = 32;
  const int rowTiles = (L + kTile - 1) / kTile;
  auto transpose = [&](long index, int) {
    const int c = static_cast<int>(index / rowTiles), j0 = static_cast<int>(index % rowTiles) * kTile;
    const int j1 = std::min(L, j0 + kTile);
    const double* from = byIndividual.data() + static_cast<std::size_t>(c) * n * L;
    double* to = out[static_cast<std::size_t>(c)].Dosage.data();
    for (int k0 = 0; k0 < n; k0 += kTile)
      for (int j = j0; j < j1; ++j)
        for (int k = k0; k < std::min(n, k0 + kTile); ++k)
          to[static_cast<std::size_t>(j) * n + k] = from[static_cast<std::size_t>(k) * L + j];
  };
  RunTasks(*w.Pool, w.Waits, static_cast<long>(count) * rowTiles, transpose, [] { return false; });
}

double ScanExtreme(const std::vector<LocusTest>& tests, bool binary, int& locus) {
  double largest = 0.0;
  locus = -1;
  for (std::size_t j = 0; j < tests.size(); ++j) {
    const double v = std::fabs(binary ? tests[j].scoreZ : tests[j].stat);
    if (std::isfinite(v) && (locus < 0 || v > largest)) {
      largest = v;
      locus = static_cast<int>(j);
    }
  }
  return largest;
}

bool RunNullReplicates(const ScanModel& m, ScanWork& w, const std::vector<int>& individuals, const Design& d,
                       const std::vector<double>& y, bool binary, int replicates, uint32_t seed, int block,
                       NullReplicates& out, std::string& problem) {
  out.extremes.assign(static_cast<std::size_t>(std::max(replicates, 0)), 0.0);
  out.locus.assign(out.extremes.size(), -1);
  if (replicates <= 0) return true;
  const int n = static_cast<int>(individuals.size());
  if (block <= 0) block = NullBlock(n, w.Shape.loci, replicates);
  block = std::clamp(block, 1, kMaxChains);
  std::vector<int> column(static_cast<std::size_t>(n));
  for (int s = 0; s < n; ++s) column[static_cast<std::size_t>(s)] = s;
  std::vector<LocalAncestry> ancestry;
  std::vector<LocusTest> tests;
  ProgressBegin("Null replicates", "replicates", replicates);
  for (int r0 = 0; r0 < replicates; r0 += block) {
    const int count = std::min(block, replicates - r0);
    NullAncestry(m, w, individuals, seed, r0, count, ancestry);
    for (int c = 0; c < count; ++c) {
      int failed = 0;
      const LocalAncestry& a = ancestry[static_cast<std::size_t>(c)];
      // The score tests only: a replicate's extreme is that of the statistic
      // every locus has.
      const bool ok = binary ? LogisticScan(d, y, a, column, -1.0, tests, failed, problem, w.Pool)
                             : LinearScan(d, y, a, column, tests, problem, w.Pool);
      if (!ok) {
        ProgressEnd();
        return false;
      }
      const std::size_t r = static_cast<std::size_t>(r0 + c);
      out.extremes[r] = ScanExtreme(tests, binary, out.locus[r]);
    }
    ProgressUpdate(r0 + count);
  }
  ProgressEnd();
  return true;
}

GenomeWide SummariseReplicates(const std::vector<double>& extremes) {
  GenomeWide g;
  g.extremes = extremes;
  g.replicates = static_cast<int>(extremes.size());
  if (extremes.empty()) return g;
  g.threshold5 = GenomeWideThreshold(extremes);
  g.fit = FitGumbel(extremes);
  if (g.fit.ok) {
    g.fit5 = GumbelThreshold(g.fit, 0.05);
    g.fit5Se = GumbelThresholdSe(g.fit, 0.05);
  }
  return g;
}

double GenomeWideP(const GenomeWide& g, double stat) {
  if (g.replicates == 0 || !std::isfinite(stat)) return std::numeric_limits<double>::quiet_NaN();
  return GenomeWidePValue(stat, g.extremes);
}

double GenomeWideFitP(const GenomeWide& g, double stat) {
  if (!g.fit.ok || !std::isfinite(stat)) return std::numeric_limits<double>::quiet_NaN();
  return GumbelExceedance(g.fit, stat);
}
