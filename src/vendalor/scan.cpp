#include "vendalor/scan.h"

#include <algorithm>

#include "vendalor/driver.h"

namespace {

// The chains of one batch of the observed scan: (member of the group, copy)
// for phased data, the member for unphased data.
struct Chain {
  int member, copy;
};

// Runs the HMM on the observed alleles of the given chains (all of them of
// one phase model), each with its own individual's model, and writes the
// posteriors into the members' blocks of the group's slot: row `copy`
// (phased) or rows 0 and 1 (unphased).
bool ScoreObserved(const ScanModel& m, ScanWork& w, WorkerBuffers& b, const int* individuals, const Chain* chains,
                   int count, double* values) {
  const int L = w.Shape.loci;
  const bool phased = w.Shape.phased;
  LaneBatch& batch = b.batches[0];
  batch = LaneBatch();
  batch.phased = phased;
  batch.loci = L;
  batch.chains = count;
  batch.vectors = VectorsFor(count);
  batch.perChain = true;
  batch.tables = &w.Tables.View;
  UseModelGenotypes(batch, m);
  batch.scratch = b.scratch.data();
  const int valueRows = w.Shape.valueRows;
  for (int c = 0; c < count; ++c) {
    const int i = individuals[chains[c].member];
    // A member's carry-over chances are computed once, for its first chain,
    // and shared by its other copies.
    double* carry = b.carryRows.data() + static_cast<std::size_t>(c) * L;
    if (c > 0 && chains[c - 1].member == chains[c].member)
      UseChainIndividual(batch, c, m, i, batch.chainCarry[c - 1]);
    else {
      CarryOver(m, i, carry);
      UseChainIndividual(batch, c, m, i, carry);
    }
    double* block = values + static_cast<std::size_t>(chains[c].member) * valueRows * L;
    if (phased) {
      UseObservedRow(batch, 0, c, m, i, chains[c].copy);
      batch.out[c] = block + static_cast<std::size_t>(chains[c].copy) * L;
    } else {
      UseObservedRow(batch, 0, c, m, i, 0);
      UseObservedRow(batch, 1, c, m, i, 1);
      batch.out[c] = block;
      batch.out1[c] = block + L;
    }
  }
  if (!phased) batch.independent = m.PhaseModel[individuals[chains[0].member]] == 1;
  return !LanePosteriors(batch);
}

}  // namespace

// Runs the HMM for every member of the group, groups of members at a time in
// parallel, and adds the posterior probability of descent from population 0
// of every copy into a single-precision running sum per locus, members in
// ascending order. Skipped members still count in the group size, with
// values 0.
void GetGenomeValues(int phenotype, double* series, const ScanModel& m, ScanWork& w) {
  const std::vector<int> members = GroupMembers(m.Individual, phenotype);
  const int n = static_cast<int>(members.size());
  const int L = w.Shape.loci;
  if (n > 0) CheckScanModel();
  const SlotLayout layout = ObservedLayout(w);
  const int valueRows = w.Shape.valueRows;
  const std::size_t perMember = static_cast<std::size_t>(valueRows) * L;
  float* sums = w.Sums.data();
  std::fill(sums, sums + L, 0.0f);

  FoldStage stage;
  stage.groups = (n + layout.group - 1) / layout.group;
  stage.slots = layout.slots;
  stage.slotData = w.Slots.data();
  stage.slotDoubles = layout.doubles;
  stage.sums = sums;
  stage.sumBytes = static_cast<std::size_t>(L) * sizeof(float);
  stage.parts = [](int) { return 1; };
  stage.compute = [&](int g, int, int slot, int worker) {
    double* values = w.Slots.data() + static_cast<std::size_t>(slot) * layout.doubles;
    WorkerBuffers& b = w.Workers[static_cast<std::size_t>(worker)];
    const int first = g * layout.group, last = std::min(n, first + layout.group);
    const int* individuals = members.data() + first;
    Chain chains[kObservedChains];
    int count = 0;
    auto flush = [&] {
      const bool ok = count == 0 || ScoreObserved(m, w, b, individuals, chains, count, values);
      count = 0;
      return ok;
    };
    for (int k = first; k < last; ++k) {
      const int i = members[static_cast<std::size_t>(k)];
      if (SkippedByHmm(m.Individual, i)) {
        double* block = values + static_cast<std::size_t>(k - first) * perMember;
        std::fill(block, block + perMember, 0.0);
        continue;
      }
      // A batch holds chains of one phase model.
      if (count > 0 && !w.Shape.phased && m.PhaseModel[individuals[chains[0].member]] != m.PhaseModel[i] && !flush())
        return false;
      for (int h = 0; h < w.Shape.copies; ++h) {
        if (count == kObservedChains && !flush()) return false;
        chains[count++] = Chain{k - first, h};
      }
    }
    return flush();
  };
  stage.fold = [&](int g, int lo, int hi, int slot) {
    const double* values = w.Slots.data() + static_cast<std::size_t>(slot) * layout.doubles;
    const int first = g * layout.group, last = std::min(n, first + layout.group);
    for (int k = first; k < last; ++k)
      for (int row = 0; row < valueRows; ++row) {
        const double* v = values + static_cast<std::size_t>(k - first) * perMember + static_cast<std::size_t>(row) * L;
        for (int j = lo; j < hi; ++j) sums[j] = static_cast<float>(static_cast<double>(sums[j]) + v[j]);
      }
  };
  const int failed = RunFoldStage(*w.Pool, w.Waits, L, stage);
  if (failed >= 0) {
    // The members of the failing group one at a time, in order: the first
    // that fails alone is the individual to name.
    WorkerBuffers& b = w.Workers[0];
    const int first = failed * layout.group, last = std::min(n, first + layout.group);
    for (int k = first; k < last; ++k) {
      const int i = members[static_cast<std::size_t>(k)];
      if (SkippedByHmm(m.Individual, i)) continue;
      // Its copies at most a batch at a time.
      for (int h0 = 0; h0 < w.Shape.copies; h0 += kObservedChains) {
        const int count = std::min(kObservedChains, w.Shape.copies - h0);
        Chain chains[kObservedChains];
        for (int h = 0; h < count; ++h) chains[h] = Chain{0, h0 + h};
        if (!ScoreObserved(m, w, b, members.data() + k, chains, count, w.Slots.data())) ZeroLikelihood(i);
      }
    }
    ZeroLikelihood(members[static_cast<std::size_t>(first)]);
  }

  const int copies = n * w.Shape.copies;
  for (int j = 0; j < L; ++j) series[j] = static_cast<double>(sums[j]) / copies;
}
