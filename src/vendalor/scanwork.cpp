#include "vendalor/scanwork.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ran/stream.h"
#include "vendalor/driver.h"
#include "vendalor/hmm.h"
#include "base/memory.h"

namespace {

// Bytes of one slot of individuals folded together.
constexpr std::size_t kGroupBytes = std::size_t{2} << 20;

std::size_t Loci() { return NUMLOCI > 0 ? static_cast<std::size_t>(NUMLOCI) : 0; }
std::size_t Reps() { return MCREPS > 0 ? static_cast<std::size_t>(MCREPS) : 0; }
int Copies() { return PHASED != 0 ? LINES : 1; }
int Workers(const ScanWork& w) { return static_cast<int>(std::max<std::size_t>(w.Workers.size(), 1)); }

}  // namespace

void SaveMissingPattern(const int* Genotypes, MissingPattern& m) {
  std::fill(m.Bits.begin(), m.Bits.end(), 0);
  for (int i = 0; i < NUMINDS; ++i)
    for (int h = 0; h < LINES; ++h) {
      uint64_t* row = m.Bits.data() + (static_cast<std::size_t>(i) * LINES + h) * MissingWords();
      int observed = 0;
      for (int j = 0; j < NUMLOCI; ++j) {
        if (Genotypes[GenoIndex(i, h, j)] == MISSING)
          row[j / 64] |= uint64_t{1} << (j % 64);
        else
          ++observed;
      }
      m.Observed[static_cast<std::size_t>(i) * LINES + h] = observed;
    }
}

int32_t DrawThreshold(double x) {
  // k / 32768 < x exactly when k < 32768 x (a scaling by a power of 2, which
  // is exact), and for an integer k that is k < ceil(32768 x).
  const double scaled = x * 32768.0;
  if (!(scaled > 0)) return 0;
  if (scaled >= 32768.0) return 32768;
  return static_cast<int32_t>(std::ceil(scaled));
}

int BootstrapBatches() { return MCREPS > 0 ? (MCREPS + kMaxChains - 1) / kMaxChains : 0; }

SlotLayout BootstrapLayout(const ScanWork& w) {
  SlotLayout s;
  // A member's variances (copy, locus), folded once the workers have moved
  // a round past it.
  s.slots = Workers(w) + 3;
  s.doubles = static_cast<std::size_t>(Copies()) * Loci();
  return s;
}

SlotLayout ObservedLayout(const ScanWork& w) {
  SlotLayout s;
  s.group = PHASED != 0 ? std::max(1, kObservedChains / std::max(LINES, 1)) : kObservedChains;
  s.slots = Workers(w) + 3;
  s.doubles = static_cast<std::size_t>(s.group) * ValueRows() * Loci();
  return s;
}

SlotLayout ExtremesLayout(const ScanWork& w) {
  SlotLayout s;
  s.block = std::max(1, std::min(EXTREMES, kMaxChains));
  const std::size_t perIndividual = static_cast<std::size_t>(s.block) * ValueRows() * Loci() * sizeof(double);
  s.group = static_cast<int>(std::clamp<std::size_t>(kGroupBytes / std::max<std::size_t>(perIndividual, 1), 1, 64));
  s.slots = (Workers(w) + s.group - 1) / s.group + 3;
  s.doubles = static_cast<std::size_t>(s.group) * s.block * ValueRows() * Loci();
  return s;
}

bool AllocateScanWork(ScanWork& w, int workers) {
  workers = std::max(workers, 1);
  const long long loci = static_cast<long long>(Loci());
  const long long batches = std::max(BootstrapBatches(), 1);
  const long long scratch = static_cast<long long>(LaneScratchDoubles(NUMLOCI, kMaxVectors, LaneCodesNeeded(MAXALLELES)));
  const long long segment = std::min<long long>(loci, kMaxSegment) + 4;  // four rows of room past the last
  try {
    w.Workers.resize(static_cast<std::size_t>(workers));
    for (WorkerBuffers& b : w.Workers) b.batches.resize(static_cast<std::size_t>(batches));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (WorkerBuffers& b : w.Workers) {
    const bool ok = Allocate(b.scratch, Count({batches, scratch})) &&
                    Allocate(b.segmentValues, Count({segment, static_cast<long long>(Reps())})) &&
                    Allocate(b.carry, Count({loci})) && Allocate(b.draw0, Count({loci})) &&
                    Allocate(b.draw1, Count({loci})) && Allocate(b.carryRows, Count({kObservedChains, loci}));
    if (!ok) return false;
  }
  const SlotLayout boot = BootstrapLayout(w), observed = ObservedLayout(w), extremes = ExtremesLayout(w);
  const __int128 slots = std::max({Count({boot.slots, static_cast<long long>(boot.doubles)}),
                                   Count({observed.slots, static_cast<long long>(observed.doubles)}),
                                   Count({extremes.slots, static_cast<long long>(extremes.doubles)})});
  const long long sums = std::max<long long>(loci, 2LL * extremes.block * loci);
  const long long codes = MAXALLELES >= 0 ? MAXALLELES + 1LL : 1;
  w.Codes = static_cast<int>(codes);
  return Allocate(w.Slots, slots) && Allocate(w.Sums, sums) && Allocate(w.Factors, Count({loci, 2, codes})) &&
         Allocate(w.Rules, Count({loci, 2})) && Allocate(w.Allele1, Count({loci, 2})) &&
         Allocate(w.Thresholds, Count({loci, 2, std::max(MAXALLELES, 0)}));
}

void PrepareScanTables(ScanWork& w, const double* P, const int* NumAlleles) {
  if (MAXPOPS != 2) return;
  const int codes = w.Codes;
  for (int j = 0; j < NUMLOCI; ++j)
    for (int k = 0; k < 2; ++k) {
      float* row = w.Factors.data() + (static_cast<std::size_t>(j) * 2 + k) * codes;
      row[0] = 1.0f;
      for (int g = 0; g + 1 < codes; ++g) row[g + 1] = static_cast<float>(P[PIndex(j, k, g)]);

      // The draw of DrawAllele in integers: u < 1 - P[j][k][0] for an allele
      // above 0, then the first allele whose cumulative frequency (summed in
      // double precision) is above u, else the last one present.
      const double* freq = P + PIndex(j, k, 0);
      const int alleles = std::min(NumAlleles[j], MAXALLELES);
      AlleleRule& rule = w.Rules[static_cast<std::size_t>(j) * 2 + k];
      rule.notZero = MAXALLELES > 0 ? DrawThreshold(1.0 - freq[0]) : 0;
      rule.first = static_cast<int32_t>((static_cast<std::size_t>(j) * 2 + k) * std::max(MAXALLELES, 0));
      rule.count = std::max(alleles - 1, 0);
      double cumulative = 0.0;
      for (int b = 1; b < alleles; ++b) {
        cumulative += freq[b];
        w.Thresholds[static_cast<std::size_t>(rule.first) + b - 1] = DrawThreshold(cumulative);
      }
      rule.fallback = 0;
      for (int b = alleles - 1; b >= 1; --b)
        if (freq[b] > 0) {
          rule.fallback = b;
          break;
        }
      // At most two alleles: allele 1 exactly when u < notZero and, unless
      // the fallback is allele 1, u < the threshold of allele 1.
      int32_t& one = w.Allele1[static_cast<std::size_t>(j) * 2 + k];
      if (rule.count > 1 || codes < 3)
        one = -1;
      else if (rule.count == 0)
        one = 0;
      else
        one = rule.fallback == 1 ? rule.notZero
                                 : std::min(rule.notZero, w.Thresholds[static_cast<std::size_t>(rule.first)]);
    }
  w.Tables = SimTables{w.Factors.data(), codes, w.Rules.data(), w.Thresholds.data(), w.Allele1.data()};
}

std::vector<int> GroupMembers(const IndividualRecord* Individual, int phenotype) {
  std::vector<int> members;
  for (int i = 0; i < NUMINDS; ++i)
    if (Individual[i].Phenotype == phenotype) members.push_back(i);
  return members;
}

bool SkippedByHmm(const IndividualRecord* Individual, int i) { return USEPOPINFO != 0 && Individual[i].PopFlag != 0; }

uint64_t DrawsBeforeCopy(const ScanModel& m, int i, int copy) {
  uint64_t draws = 0;
  for (int h = 0; h < copy; ++h)
    draws += Loci() + static_cast<uint64_t>(m.Missing->Observed[static_cast<std::size_t>(i) * LINES + h]);
  return draws;
}

uint64_t DrawsPerSimulation(const ScanModel& m, int i) { return DrawsBeforeCopy(m, i, LINES); }

void CarryOver(const ScanModel& m, int i, double* carry) {
  carry[0] = 0.0;
  for (int j = 1; j < NUMLOCI; ++j) {
    const double d = m.MapDistances[j];
    carry[j] = d < 0 ? 0.0 : std::exp(-m.R[i] * d);
  }
}

void SetUpIndividual(const ScanModel& m, int i, double* carry, int32_t* draw0, int32_t* draw1) {
  CarryOver(m, i, carry);
  const double q1 = m.Q[QIndex(i, 1)];
  for (int j = 0; j < NUMLOCI; ++j) {
    if (j == 0) {
      draw0[0] = draw1[0] = DrawThreshold(q1);
      continue;
    }
    const double e = carry[j];
    // Kernel(j, i, 1, previous): population 1 after population 0 or 1.
    draw0[j] = DrawThreshold((1 - e) * q1);
    draw1[j] = DrawThreshold(e + (1 - e) * q1);
  }
}

void SimulatedBatch(LaneBatch& b, const ScanWork& w, const ScanModel& m, int i, const double* carry,
                    const int32_t* draw0, const int32_t* draw1, int chains, double* scratch) {
  b = LaneBatch();
  b.phased = PHASED != 0;
  b.loci = NUMLOCI;
  b.chains = chains;
  b.vectors = VectorsFor(chains);
  b.perChain = false;
  b.carry = carry;
  b.q0 = m.Q[QIndex(i, 0)];
  b.q1 = m.Q[QIndex(i, 1)];
  if (PHASED == 0) {
    b.phi = m.PhaseInfo + PhaseIndex(i, 0);
    b.independent = m.PhaseModel[i] == 1;
  }
  b.tables = &w.Tables;
  b.simulated = true;
  b.draw0 = draw0;
  b.draw1 = draw1;
  b.scratch = scratch;
}

int RunFoldStage(ScanWork& w, const FoldStage& stage) {
  const int groups = stage.groups;
  const int slots = std::max(stage.slots, 3);
  const int lag = slots - 2;
  const int workers = w.Pool->Workers();
  const int loci = NUMLOCI > 0 ? NUMLOCI : 0;
  const int blocks = workers == 1 ? 1 : std::clamp(loci / 64, 1, workers);

  enum Kind { kCompute, kFold };
  struct Task {
    Kind kind;
    int group, index;
  };
  std::vector<Task> tasks;
  for (int g = 0; g < groups + lag; ++g) {
    if (g < groups)
      for (int p = 0; p < stage.parts(g); ++p) tasks.push_back({kCompute, g, p});
    const int f = g - lag;
    if (f >= 0 && f < groups)
      for (int b = 0; b < blocks; ++b) tasks.push_back({kFold, f, b});
  }

  std::vector<std::atomic<int>> computed(static_cast<std::size_t>(groups)),
      folded(static_cast<std::size_t>(groups)), nextFold(static_cast<std::size_t>(blocks));
  std::atomic<int> firstFailure{groups};
  Gate& gate = w.Waits;
  auto failedBefore = [&](int g) { return firstFailure.load() < g; };
  // A slot is free once every block of the group that held it is folded.
  auto slotFree = [&](int g) { return g < slots || folded[static_cast<std::size_t>(g - slots)].load() == blocks; };

  auto run = [&](long t, int worker) {
    const Task& task = tasks[static_cast<std::size_t>(t)];
    const int g = task.group;
    const std::size_t at = static_cast<std::size_t>(g);
    const int slot = g % slots;
    switch (task.kind) {
      case kCompute: {
        const bool ready = gate.WaitUntil([&] { return failedBefore(g) || slotFree(g); });
        if (!ready || failedBefore(g)) return;
        if (!stage.compute(g, task.index, slot, worker)) {
          int seen = firstFailure.load();
          while (g < seen && !firstFailure.compare_exchange_weak(seen, g)) {
          }
          return;
        }
        computed[at].fetch_add(1);
        return;
      }
      case kFold: {
        const std::size_t b = static_cast<std::size_t>(task.index);
        const bool ready = gate.WaitUntil([&] {
          return firstFailure.load() <= g || (computed[at].load() == stage.parts(g) && nextFold[b].load() == g);
        });
        if (!ready || firstFailure.load() <= g) return;
        stage.fold(g, static_cast<int>(static_cast<long long>(loci) * task.index / blocks),
                   static_cast<int>(static_cast<long long>(loci) * (task.index + 1) / blocks), slot);
        nextFold[b].store(g + 1);
        folded[at].fetch_add(1);
        return;
      }
    }
  };

  int frontier = 0;
  auto step = [&] {
    const int before = frontier;
    while (frontier < groups && folded[static_cast<std::size_t>(frontier)].load() == blocks) ++frontier;
    if (frontier != before && stage.progress) stage.progress(frontier);
    return frontier == groups || frontier == firstFailure.load();
  };
  RunTasks(*w.Pool, gate, static_cast<long>(tasks.size()), run, step);
  return frontier < groups ? frontier : -1;
}

void ZeroLikelihood() {
  std::printf("Zero likelihood! \n\n");
  Kill();
}
