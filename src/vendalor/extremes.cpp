/*
 * Builds the null distribution of the largest statistic along the genome by simulating and
 * scanning the chosen individuals EXTREMES times. Replicates are handled in blocks: worker threads
 * compute each member's posteriors into slots, a fold adds them to sums per replicate and group,
 * and the calling thread then turns the sums into statistics and extremes. Random states are
 * computed from a draw count instead of being passed along, so the results do not depend on which
 * worker runs what. The source is finally moved past the draws used.
 */
#include "vendalor/extremes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "base/progress.h"
#include "ran/stream.h"
#include "vendalor/driver.h"
#include "vendalor/stats.h"

// The ancestry and test arrays are scratch space, overwritten by each replicate; only the extremes
// keep one value per replicate.
void RunExtremeReplicates(const ExtremeArrays& a) {
  const ScanModel& m = *a.Model;
  ScanWork& w = *a.Work;
  const bool caseControl = WHICHTEST == 2;
  const bool phased = w.Shape.phased;
  const int L = w.Shape.loci;
  std::printf("Generating distribution of extreme values ... \n");
  std::fflush(stdout);

  // The simulated individuals in index order, each with its group (0 the
  // cases, 1 the controls), and where its draws start within a replicate.
  std::vector<int> members, groupOf;
  int cases = 0, controls = 0;
  // Controls take part only in a case-control run; individuals with another phenotype are left out
  // altogether and use no draws.
  for (int i = 0; i < NUMINDS; ++i) {
    const int phen = m.Individual[i].Phenotype;
    if (phen == 1 || (phen == 0 && caseControl)) {
      members.push_back(i);
      groupOf.push_back(phen == 1 ? 0 : 1);
      (phen == 1 ? cases : controls) += 1;
    }
  }
  const int n = static_cast<int>(members.size());
  // The model checks are needed only if something will be simulated.
  if (n > 0 && EXTREMES > 0) CheckScanModel();
  std::vector<uint64_t> start(static_cast<std::size_t>(n));
  uint64_t perReplicate = 0;
  // A running total: members needing 300, 200 and 500 draws start at 0, 300 and 500, and a
  // replicate takes 1000.
  for (int k = 0; k < n; ++k) {
    start[static_cast<std::size_t>(k)] = perReplicate;
    perReplicate += DrawsPerSimulation(m, members[static_cast<std::size_t>(k)]);
  }
  const DrawPositions positions(SourceState());

  const SlotLayout layout = ExtremesLayout(w);
  const int valueRows = w.Shape.valueRows;
  // The stride is based on the full block even when the last block is shorter, and compute and
  // fold must use the same one to find a member's values.
  const std::size_t perMember = static_cast<std::size_t>(layout.block) * valueRows * L;
  const int caseCopies = cases * w.Shape.copies;
  const int controlCopies = controls * w.Shape.copies;
  float* sums = w.Sums.data();

  ProgressBegin("Extreme-value replicates", "replicates", EXTREMES);
  // With EXTREMES 10 and a block of 4, the blocks start at 0, 4 and 8 and hold 4, 4 and 2
  // replicates.
  for (int r0 = 0; r0 < EXTREMES; r0 += layout.block) {
    const int reps = std::min(layout.block, EXTREMES - r0);
    // Sums of replicate c and group g at (c * 2 + g) * L.
    std::fill(sums, sums + static_cast<std::size_t>(2) * reps * L, 0.0f);
    // With 100 loci, the controls of replicate 1 start at (1 * 2 + 1) * 100 = 300.
    auto groupSums = [&](int c, int g) { return sums + (static_cast<std::size_t>(c) * 2 + g) * L; };

    // The value n stands for no failure, as member positions end at n - 1.
    std::atomic<int> firstFailing{n};
    FoldStage stage;
    // Rounded up, so 10 members in groups of 4 make 3 groups; `parts` gives the last one its 2
    // members.
    stage.groups = (n + layout.group - 1) / layout.group;
    stage.slots = layout.slots;
    stage.slotData = w.Slots.data();
    stage.slotDoubles = layout.doubles;
    stage.sums = sums;
    stage.sumBytes = static_cast<std::size_t>(2) * reps * L * sizeof(float);
    stage.parts = [&](int g) { return std::min(layout.group, n - g * layout.group); };
    stage.compute = [&](int g, int part, int slot, int worker) {
      const int k = g * layout.group + part;
      const int i = members[static_cast<std::size_t>(k)];
      double* values =
          w.Slots.data() + static_cast<std::size_t>(slot) * layout.doubles + static_cast<std::size_t>(part) * perMember;
      auto value = [&](int c, int r, int j) -> double& {
        return values[(static_cast<std::size_t>(c) * valueRows + r) * L + j];
      };
      // The slot may hold values of an earlier group, so a skipped member must write zeros for the
      // fold to add.
      if (SkippedByHmm(m.Individual, i)) {
        std::fill(values, values + perMember, 0.0);
        return true;
      }
      WorkerBuffers& b = w.Workers[static_cast<std::size_t>(worker)];
      SetUpIndividual(m, i, b.carry.data(), b.draw0.data(), b.draw1.data());
      for (int h = 0; h < w.Shape.copies; ++h) {
        LaneBatch& batch = b.batches[0];
        SimulatedBatch(batch, w, m, i, b.carry.data(), b.draw0.data(), b.draw1.data(), reps, b.scratch.data());
        for (int copy = 0; copy < (phased ? 1 : 2); ++copy) {
          const int row = phased ? h : copy;
          batch.missing[copy] = MissingRow(*m.Missing, i, row);
          // With 1000 draws per replicate, replicate 3 and an offset of 250, the state is the one
          // after 3250 draws, just as if the replicates had run one after the other.
          const uint64_t offset = start[static_cast<std::size_t>(k)] + DrawsBeforeCopy(m, i, row);
          for (int c = 0; c < reps; ++c)
            batch.states[copy][c] = positions.StateAfterDraws(static_cast<uint64_t>(r0 + c) * perReplicate + offset);
        }
        for (int c = 0; c < reps; ++c) {
          batch.out[c] = &value(c, phased ? h : 0, 0);
          if (!phased) batch.out1[c] = &value(c, 1, 0);
        }
        if (LanePosteriors(batch)) {
          // The first failing member in order names the individual.
          int seen = firstFailing.load();
          // Keeps the smallest failing position when several workers fail together; a failed
          // exchange reloads `seen`, so the loop ends once a smaller one is stored.
          while (k < seen && !firstFailing.compare_exchange_weak(seen, k)) {
          }
          return false;
        }
      }
      return true;
    };
    // Touches only loci `lo` up to `hi` of each sum row. Each addition is rounded to single
    // precision, so the order of the members affects the last digits.
    stage.fold = [&](int g, int lo, int hi, int slot) {
      const int first = g * layout.group, last = std::min(n, first + layout.group);
      for (int k = first; k < last; ++k) {
        const double* values = w.Slots.data() + static_cast<std::size_t>(slot) * layout.doubles +
                               static_cast<std::size_t>(k - first) * perMember;
        for (int c = 0; c < reps; ++c) {
          float* sum = groupSums(c, groupOf[static_cast<std::size_t>(k)]);
          for (int r = 0; r < valueRows; ++r) {
            const double* v = values + (static_cast<std::size_t>(c) * valueRows + r) * L;
            for (int j = lo; j < hi; ++j) sum[j] = static_cast<float>(static_cast<double>(sum[j]) + v[j]);
          }
        }
      }
    };
    stage.progress = [&](int folded) {
      ProgressUpdate(r0 + static_cast<long>(reps) * folded / std::max(stage.groups, 1));
    };
    // The failing position is translated back to an individual's index before it is reported.
    if (RunFoldStage(*w.Pool, w.Waits, L, stage) >= 0) {
      ProgressEnd();
      ZeroLikelihood(members[static_cast<std::size_t>(firstFailing.load())]);
    }

    for (int c = 0; c < reps; ++c) {
      const int r = r0 + c;
      for (int j = 0; j < L; ++j) a.CaseAncestry[j] = static_cast<double>(groupSums(c, 0)[j]) / caseCopies;
      const double caseMean = GenomeMean(a.CaseAncestry);
      GetTest1(a.CaseTest, caseMean, a.CaseAncestry, a.CaseBootVar);
      // Must come before the maximum is taken, or a locus outside CaseInformed could supply the
      // extreme.
      ClearUninformed(a.CaseTest, a.CaseInformed);
      a.CaseExtremes[r] = FindAbsMax(a.CaseTest, NUMLOCI);
      if (caseControl) {
        for (int j = 0; j < L; ++j) a.ControlAncestry[j] = static_cast<double>(groupSums(c, 1)[j]) / controlCopies;
        const double controlMean = GenomeMean(a.ControlAncestry);
        GetTest2(a.CaseControlTest, caseMean, controlMean, a.CaseAncestry, a.ControlAncestry, a.CaseBootVar,
                 a.ControlBootVar);
        ClearUninformed(a.CaseControlTest, a.PairInformed);
        a.CaseControlExtremes[r] = FindAbsMax(a.CaseControlTest, NUMLOCI);
      }
    }
    ProgressUpdate(r0 + reps);
  }
  ProgressEnd();
  // Leaves the source where replicates run in turn would have left it, so later draws do not
  // depend on the block size.
  if (EXTREMES > 0) SeedSource(positions.StateAfterDraws(static_cast<uint64_t>(EXTREMES) * perReplicate));
}
