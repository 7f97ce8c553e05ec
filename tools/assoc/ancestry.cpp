// Local ancestry of every individual at every locus, with the scan's batch
// engine: each chain has its own individual's model, exactly as in the
// observed pass of the scan, so every posterior equals MyHMM's.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "assoc/assoc.h"
#include "engine/lanes.h"
#include "engine/workers.h"
#include "params/params.h"
#include "vendalor/driver.h"

namespace {

// One batch of chains: `count` individuals from `first` in `individuals`
// (phased: each copy a chain). The posteriors go to `values`: phased,
// chain c's row of population-0 posteriors at c * L; unphased, individual
// c's four pair posteriors per locus at c * 4 L.
bool ScoreBatch(const ScanModel& m, ScanWork& w, WorkerBuffers& b, const int* individuals, int count, double* values) {
  const int L = w.Shape.loci;
  const bool phased = w.Shape.phased;
  const int copies = w.Shape.copies;
  LaneBatch& batch = b.batches[0];
  batch = LaneBatch();
  batch.phased = phased;
  batch.loci = L;
  batch.chains = count * copies;
  batch.vectors = VectorsFor(batch.chains);
  batch.perChain = true;
  batch.tables = &w.Tables.View;
  UseModelGenotypes(batch, m);
  batch.scratch = b.scratch.data();
  for (int k = 0; k < count; ++k) {
    const int i = individuals[k];
    double* carry = b.carryRows.data() + static_cast<std::size_t>(k) * L;
    CarryOver(m, i, carry);
    for (int h = 0; h < copies; ++h) {
      const int c = k * copies + h;
      UseChainIndividual(batch, c, m, i, carry);
      if (phased) {
        UseObservedRow(batch, 0, c, m, i, h);
        batch.out[c] = values + static_cast<std::size_t>(c) * L;
      } else {
        UseObservedRow(batch, 0, c, m, i, 0);
        UseObservedRow(batch, 1, c, m, i, 1);
        batch.pairs[c] = values + static_cast<std::size_t>(c) * 4 * L;
      }
    }
  }
  if (!phased) batch.independent = m.PhaseModel[individuals[0]] == 1;
  return !LanePosteriors(batch);
}

// Individuals in one batch: as many as fill the observed scan's batch.
int GroupSize(const ScanWork& w) { return std::max(1, kObservedChains / std::max(1, w.Shape.copies)); }

}  // namespace

void ComputeLocalAncestry(const ScanModel& m, ScanWork& w, const std::vector<int>& individuals, bool keepProbs,
                          LocalAncestry& out) {
  const int n = static_cast<int>(individuals.size());
  const int L = w.Shape.loci;
  const bool phased = w.Shape.phased;
  const int copies = w.Shape.copies;
  out.inds = n;
  out.loci = L;
  out.rows = keepProbs ? (phased ? LINES : 3) : 0;
  out.Dosage.assign(static_cast<std::size_t>(n) * L, 0.0);
  out.Probs.assign(static_cast<std::size_t>(n) * L * out.rows, 0.0);
  if (n == 0 || L == 0) return;
  CheckScanModel();

  const int group = GroupSize(w);
  const int groups = (n + group - 1) / group;
  const std::size_t perChain = phased ? static_cast<std::size_t>(L) : static_cast<std::size_t>(4) * L;
  const std::size_t perWorker = static_cast<std::size_t>(group) * copies * perChain;
  std::vector<double> buffers(perWorker * w.Workers.size());
  std::vector<char> failed(static_cast<std::size_t>(groups), 0);

  auto task = [&](long g, int worker) {
    const int first = static_cast<int>(g) * group, count = std::min(n, first + group) - first;
    double* values = buffers.data() + perWorker * static_cast<std::size_t>(worker);
    if (!ScoreBatch(m, w, w.Workers[static_cast<std::size_t>(worker)], individuals.data() + first, count, values)) {
      failed[static_cast<std::size_t>(g)] = 1;
      return;
    }
    for (int k = 0; k < count; ++k) {
      const std::size_t col = static_cast<std::size_t>(first + k);
      for (int j = 0; j < L; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * n + col;
        if (phased) {
          double dosage = 0.0;
          for (int h = 0; h < copies; ++h) {
            const double p = values[static_cast<std::size_t>(k * copies + h) * L + j];
            dosage += p;
            if (keepProbs) out.Probs[at * out.rows + h] = p;
          }
          out.Dosage[at] = dosage;
        } else {
          // Pairs (copy 0, copy 1) in the order 00, 01, 10, 11.
          const double* pr = values + static_cast<std::size_t>(k) * 4 * L + static_cast<std::size_t>(j) * 4;
          out.Dosage[at] = (pr[0] + pr[1]) + (pr[0] + pr[2]);
          if (keepProbs) {
            double* to = out.Probs.data() + at * 3;
            to[0] = pr[0];
            to[1] = pr[1] + pr[2];
            to[2] = pr[3];
          }
        }
      }
    }
  };
  RunTasks(*w.Pool, w.Waits, groups, task, [] { return false; });

  const auto bad = std::find(failed.begin(), failed.end(), 1);
  if (bad == failed.end()) return;
  // The individuals of the first failing batch one at a time: the first
  // that fails alone is the one to name.
  const int first = static_cast<int>(bad - failed.begin()) * group, last = std::min(n, first + group);
  for (int k = first; k < last; ++k)
    if (!ScoreBatch(m, w, w.Workers[0], individuals.data() + k, 1, buffers.data()))
      ZeroLikelihood(individuals[static_cast<std::size_t>(k)]);
  ZeroLikelihood(individuals[static_cast<std::size_t>(first)]);
}
