#include "vendalor/bootstrap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "base/progress.h"
#include "ran/stream.h"
#include "vendalor/driver.h"

void GetGenomeMoments(int phenotype, double* series, const ScanModel& m, ScanWork& w) {
  const std::vector<int> members = GroupMembers(m.Individual, phenotype);
  const int n = static_cast<int>(members.size());
  const bool phased = w.Shape.phased;
  const int copies = w.Shape.copies;
  const int L = w.Shape.loci;
  if (n > 0 && MCREPS > 0) CheckScanModel();

  // Where each member's simulations start in the sequence of the random
  // source: the members one after the other, MCREPS simulations each.
  const DrawPositions positions(SourceState());
  std::vector<uint64_t> start(static_cast<std::size_t>(n));
  uint64_t draws = 0;
  for (int k = 0; k < n; ++k) {
    start[static_cast<std::size_t>(k)] = draws;
    if (MCREPS > 0)
      draws += static_cast<uint64_t>(MCREPS) * DrawsPerSimulation(m, members[static_cast<std::size_t>(k)]);
  }

  // A task scores every replicate of one copy (unphased: of the member) in
  // batches of up to kMaxChains chains, stepping all of them through the
  // backward pass together segment by segment; the replicate values of a
  // segment's loci (RepValues, for these loci only) give the member's
  // variances there at once. The member's slot keeps its variances (copy,
  // locus) until they are added in order.
  const SlotLayout layout = BootstrapLayout(w);
  const int batches = BootstrapBatches();
  auto variances = [&](int slot) { return w.Slots.data() + static_cast<std::size_t>(slot) * layout.doubles; };

  FoldStage stage;
  stage.groups = n;
  stage.slots = layout.slots;
  stage.slotData = w.Slots.data();
  stage.slotDoubles = layout.doubles;
  stage.sums = series;
  stage.sumBytes = static_cast<std::size_t>(L) * sizeof(double);
  stage.parts = [&](int) { return 1; };
  stage.compute = [&](int g, int, int slot, int worker) {
    const int i = members[static_cast<std::size_t>(g)];
    WorkerBuffers& b = w.Workers[static_cast<std::size_t>(worker)];
    double* values = b.segmentValues.data();
    // RepValues of the loci of one segment: locus j of the segment from
    // `first`, replicate r (four more loci of room, so that every group of
    // four rows can be read whole).
    const int reps = w.Shape.reps;
    auto moments = [&](int h, int first, int end) {
      double* variance = variances(slot) + static_cast<std::size_t>(h) * L;
      for (int j = first; j < end; j += 4) {
        double v[4];
        RowVariances(values + static_cast<std::size_t>(j - first) * reps, MCREPS, reps, v);
        for (int q = 0; q < 4 && j + q < end; ++q) variance[j + q] = v[q];
      }
    };
    if (SkippedByHmm(m.Individual, i) || MCREPS <= 0) {
      // A skipped member's block of LocusAncestry is never written: 0 in
      // every replicate.
      std::fill_n(values, static_cast<std::size_t>(std::min(L, kMaxSegment)) * reps, 0.0);
      for (int h = 0; h < copies; ++h)
        for (int first = 0; first < L; first += kMaxSegment) moments(h, first, std::min(L, first + kMaxSegment));
      return true;
    }
    SetUpIndividual(m, i, b.carry.data(), b.draw0.data(), b.draw1.data());
    const uint64_t perSimulation = DrawsPerSimulation(m, i);
    const std::size_t scratch = LaneScratchDoubles(NUMLOCI, kMaxVectors, LaneCodesNeeded(MAXALLELES));
    // Each copy in turn (unphased: the one chain of both copies).
    for (int h = 0; h < copies; ++h) {
      for (int k = 0; k < batches; ++k) {
        const int r0 = k * kMaxChains, count = std::min(MCREPS - r0, kMaxChains);
        LaneBatch& batch = b.batches[static_cast<std::size_t>(k)];
        SimulatedBatch(batch, w, m, i, b.carry.data(), b.draw0.data(), b.draw1.data(), count,
                       b.scratch.data() + k * scratch);
        for (int copy = 0; copy < (phased ? 1 : 2); ++copy) {
          const int row = phased ? h : copy;
          batch.missing[copy] = MissingRow(*m.Missing, i, row);
          const uint64_t offset = start[static_cast<std::size_t>(g)] + DrawsBeforeCopy(m, i, row);
          for (int c = 0; c < count; ++c)
            batch.states[copy][c] = positions.StateAfterDraws(offset + static_cast<uint64_t>(r0 + c) * perSimulation);
        }
        // The locus value: phased, the posterior of population 0; unphased,
        // that of copy 1 in population 0, summed over copy 0's states.
        for (int c = 0; c < count; ++c) batch.out[c] = values + r0 + c;
        batch.outStride = MCREPS;
        LaneStep(batch, -1);
      }
      for (int s = LaneSegments(b.batches[0]) - 1; s >= 0; --s) {
        int first, end;
        LaneSegmentLoci(b.batches[0], s, first, end);
        for (int k = 0; k < batches; ++k) {
          LaneBatch& batch = b.batches[static_cast<std::size_t>(k)];
          batch.outLocus = first;
          if (LaneStep(batch, s)) return false;
        }
        moments(h, first, end);
      }
    }
    return true;
  };
  stage.fold = [&](int, int lo, int hi, int slot) {
    // IndBootVar of the member and its copies, added in ascending order.
    const double* variance = variances(slot);
    for (int j = lo; j < hi; ++j)
      for (int h = 0; h < copies; ++h) series[j] += variance[static_cast<std::size_t>(h) * L + j];
  };
  // The index of every tenth member is printed before its replicates; here,
  // once every member before it is done.
  int counter = 0, announced = 0;
  auto announce = [&](int upTo) {
    for (; announced < upTo; ++announced)
      if (++counter == 10) {
        std::printf("%d ", members[static_cast<std::size_t>(announced)]);
        counter = 0;
      }
  };
  ProgressBegin(phenotype == 1 ? "Bootstrap in cases" : "Bootstrap in controls", "individuals", n);
  stage.progress = [&](int folded) {
    announce(folded);
    ProgressUpdate(folded);
  };
  const int failure = RunFoldStage(*w.Pool, w.Waits, L, stage);
  ProgressEnd();
  if (failure >= 0) {
    announce(failure + 1);
    ZeroLikelihood(members[static_cast<std::size_t>(failure)]);
  }
  SeedSource(positions.StateAfterDraws(draws));

  // The variance of the average of N independent locus values.
  const int N = n * copies;
  for (int j = 0; j < L; ++j) series[j] = series[j] / std::pow(static_cast<double>(N), 2.0);
}
