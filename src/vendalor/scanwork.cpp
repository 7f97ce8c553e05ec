#include "vendalor/scanwork.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/memory.h"
#include "engine/cluster.h"
#include "ran/stream.h"
#include "vendalor/driver.h"
#include "vendalor/hmm.h"

namespace {

// Bytes of one slot of individuals folded together.
constexpr std::size_t kGroupBytes = std::size_t{2} << 20;
// Room for the bootstrap's slots beyond one per worker.
constexpr std::size_t kExtraSlotBytes = std::size_t{32} << 20;

// Under a cluster, the most a rank holds of the extreme values of its block
// of the sample while it waits for the running sums of the ranks before.
constexpr std::size_t kHeldBytes = std::size_t{1} << 30;

std::size_t Loci() { return NUMLOCI > 0 ? static_cast<std::size_t>(NUMLOCI) : 0; }
int Workers(const ScanWork& w) { return static_cast<int>(std::max<std::size_t>(w.Workers.size(), 1)); }

}  // namespace

void SaveMissingPattern(const GenotypeTable& Genotypes, MissingPattern& m) {
  std::fill(m.Bits.begin(), m.Bits.end(), 0);
  for (int i = 0; i < NUMINDS; ++i)
    for (int h = 0; h < LINES; ++h) {
      uint64_t* row = m.Bits.data() + (static_cast<std::size_t>(i) * LINES + h) * MissingWords();
      int observed = 0;
      for (int j = 0; j < NUMLOCI; ++j) {
        if (Genotypes.IsMissing(GenoIndex(i, h, j)))
          row[j / 64] |= uint64_t{1} << (j % 64);
        else
          ++observed;
      }
      m.Observed[static_cast<std::size_t>(i) * LINES + h] = observed;
    }
}

ScanShape ShapeOfRun() {
  ScanShape s;
  s.phased = PHASED != 0;
  s.loci = NUMLOCI > 0 ? NUMLOCI : 0;
  s.copies = s.phased ? LINES : 1;
  s.valueRows = s.phased ? LINES : 2;
  s.reps = MCREPS > 0 ? MCREPS : 0;
  return s;
}

int BootstrapBatches() {
  // In 64 bits: MCREPS near the largest int must not wrap.
  return MCREPS > 0 ? static_cast<int>((static_cast<long long>(MCREPS) + kMaxChains - 1) / kMaxChains) : 0;
}

SlotLayout BootstrapLayout(const ScanWork& w) {
  SlotLayout s;
  // A member's variances (copy, locus), folded once the workers have moved
  // a few rounds past it: a worker held up (by another process on its CPU,
  // say) then keeps the others waiting for a free slot only after they have
  // computed up to four members each meanwhile, not one. The slots beyond
  // one round take at most kExtraSlotBytes.
  s.doubles = static_cast<std::size_t>(w.Shape.copies) * w.Shape.loci;
  const std::size_t slotBytes = std::max<std::size_t>(s.doubles * sizeof(double), 1);
  const int extra =
      static_cast<int>(std::min<std::size_t>(kExtraSlotBytes / slotBytes, static_cast<std::size_t>(3) * Workers(w)));
  s.slots = Workers(w) + 3 + extra;
  return s;
}

SlotLayout ObservedLayout(const ScanWork& w) {
  SlotLayout s;
  s.group = w.Shape.phased ? std::max(1, kObservedChains / std::max(w.Shape.copies, 1)) : kObservedChains;
  s.slots = Workers(w) + 3;
  s.doubles = static_cast<std::size_t>(s.group) * w.Shape.valueRows * w.Shape.loci;
  return s;
}

SlotLayout ExtremesLayout(const ScanWork& w) {
  SlotLayout s;
  s.block = std::max(1, std::min(EXTREMES, kMaxChains));
  const Cluster* cluster = ActiveCluster();
  if (cluster != nullptr && cluster->Size() > 1) {
    // A round of replicates is shortened until a rank's block of
    // individuals (at most its share of NUMINDS and a group) fits in
    // kHeldBytes: each replicate is summed alone, so the length of a round
    // changes no result.
    const std::size_t share = static_cast<std::size_t>(std::max(NUMINDS, 0)) / cluster->Size() + 64;
    const std::size_t perReplicate = share * w.Shape.valueRows * w.Shape.loci * sizeof(double);
    const std::size_t fits = kHeldBytes / std::max<std::size_t>(perReplicate, 1);
    s.block = static_cast<int>(std::clamp<std::size_t>(fits, 1, static_cast<std::size_t>(s.block)));
  }
  const std::size_t perIndividual =
      static_cast<std::size_t>(s.block) * w.Shape.valueRows * w.Shape.loci * sizeof(double);
  s.group = static_cast<int>(std::clamp<std::size_t>(kGroupBytes / std::max<std::size_t>(perIndividual, 1), 1, 64));
  s.slots = (Workers(w) + s.group - 1) / s.group + 3;
  s.doubles = static_cast<std::size_t>(s.group) * s.block * w.Shape.valueRows * w.Shape.loci;
  return s;
}

bool AllocateScanWork(ScanWork& w, int workers) {
  workers = std::max(workers, 1);
  w.Shape = ShapeOfRun();
  const long long loci = static_cast<long long>(Loci());
  const long long batches = std::max(BootstrapBatches(), 1);
  const long long scratch =
      static_cast<long long>(LaneScratchDoubles(NUMLOCI, kMaxVectors, LaneCodesNeeded(MAXALLELES)));
  const long long segment = std::min<long long>(loci, kMaxSegment) + 4;  // four rows of room past the last
  try {
    w.Workers.resize(static_cast<std::size_t>(workers));
    for (WorkerBuffers& b : w.Workers) b.batches.resize(static_cast<std::size_t>(batches));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (WorkerBuffers& b : w.Workers) {
    const bool ok = Allocate(b.scratch, Count({batches, scratch})) &&
                    Allocate(b.segmentValues, Count({segment, static_cast<long long>(w.Shape.reps)})) &&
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
  DrawTables& t = w.Tables;
  t.Codes = static_cast<int>(codes);
  return Allocate(w.Slots, slots) && Allocate(w.Sums, sums) && Allocate(t.Factors, Count({loci, 2, codes})) &&
         Allocate(t.Rules, Count({loci, 2})) && Allocate(t.Allele1, Count({loci, 2})) &&
         Allocate(t.Thresholds, Count({loci, 2, std::max(MAXALLELES, 0)}));
}

void PrepareScanTables(ScanWork& w, const double* P, const int* NumAlleles) {
  if (MAXPOPS != 2) return;
  BuildDrawTables(w.Tables, P, NumAlleles, w.Shape.loci, MAXALLELES);
}

std::vector<int> GroupMembers(const IndividualRecord* Individual, int phenotype) {
  std::vector<int> members;
  for (int i = 0; i < NUMINDS; ++i)
    if (Individual[i].Phenotype == phenotype) members.push_back(i);
  return members;
}

std::vector<char> InformedLoci(const ScanModel& m, int phenotype) {
  const int L = NUMLOCI > 0 ? NUMLOCI : 0;
  std::vector<char> informed(static_cast<std::size_t>(L), 0);
  const std::vector<int> members = GroupMembers(m.Individual, phenotype);
  // Each linkage group in turn: from its first locus to the next negative
  // distance.
  for (int first = 0; first < L;) {
    int end = first + 1;
    while (end < L && !(m.MapDistances[end] < 0)) ++end;
    bool any = false;
    for (std::size_t k = 0; k < members.size() && !any; ++k)
      for (int h = 0; h < LINES && !any; ++h) {
        const uint64_t* row = MissingRow(*m.Missing, members[k], h);
        for (int j = first; j < end && !any; ++j) any = (row[j / 64] >> (j % 64) & 1) == 0;
      }
    std::fill(informed.begin() + first, informed.begin() + end, any ? 1 : 0);
    first = end;
  }
  return informed;
}

InformedGroups InformedOf(const ScanModel& m, bool caseControl) {
  InformedGroups g;
  g.cases = InformedLoci(m, 1);
  if (caseControl) {
    g.controls = InformedLoci(m, 0);
    g.pair = g.cases;
    for (std::size_t j = 0; j < g.pair.size(); ++j) g.pair[j] |= g.controls[j];
  }
  return g;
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
  b.phased = w.Shape.phased;
  b.loci = NUMLOCI;
  b.chains = chains;
  b.vectors = VectorsFor(chains);
  b.perChain = false;
  b.carry = carry;
  b.q0 = m.Q[QIndex(i, 0)];
  b.q1 = m.Q[QIndex(i, 1)];
  if (!b.phased) {
    b.phi = m.PhaseInfo + PhaseIndex(i, 0);
    b.independent = m.PhaseModel[i] == 1;
  }
  b.tables = &w.Tables.View;
  b.simulated = true;
  b.draw0 = draw0;
  b.draw1 = draw1;
  b.scratch = scratch;
}

void ZeroLikelihood(int individual) {
  std::printf("Zero likelihood! \n\n");
  std::printf(
      "Individual %d has zero likelihood under the estimates: an observed allele with frequency 0 in both "
      "clusters, or an impossible proportion or jump rate.\n",
      individual + 1);
  Kill();
}
