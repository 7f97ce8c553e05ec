/*
 * Runs the batch kernels in their 256-bit or plain build, chosen anew on each call, and cuts a
 * batch's loci into segments. Progress between steps lives in the batch's scratch, so the forward
 * step must come first.
 */
#include "engine/lanes.h"

#include <atomic>

#include "engine/lanes_body.h"
#include "engine/lanes_internal.h"

namespace {

std::atomic<bool> wide{true};

bool HasAvx2() {
  // The processor is asked once; the switch is read on every call.
  static const bool has = __builtin_cpu_supports("avx2");
  return has && wide.load(std::memory_order_relaxed);
}

}  // namespace

void UseWideVectors(bool use) { wide.store(use); }

double UnderflowGuard() {
  static const double tiny = std::sqrt(1e-100);
  return tiny;
}

std::size_t LaneScratchDoubles(int loci, int vectors, bool codes) { return ScratchDoubles(loci, vectors, codes); }

int LaneSegments(const LaneBatch& batch) {
  if (batch.loci <= 0) return 0;
  const int C = BatchSegmentLength(batch);
  // Rounds up to count a short last segment: 600 loci with C = 256 give 855 / 256 = 3.
  return (batch.loci + C - 1) / C;
}

void LaneSegmentLoci(const LaneBatch& batch, int segment, int& first, int& end) {
  const int C = BatchSegmentLength(batch);
  first = segment * C;
  end = std::min(batch.loci, first + C);
}

bool LaneStep(LaneBatch& batch, int segment) {
  if (HasAvx2()) return LaneStepAvx2(batch, segment);
  return BatchStep(batch, UnderflowGuard(), segment);
}

bool LanePosteriors(LaneBatch& batch) {
  bool failed = LaneStep(batch, -1);
  // Descending, since each segment continues from the backward values left by the one after it.
  for (int s = LaneSegments(batch) - 1; s >= 0; --s) failed = LaneStep(batch, s);
  return failed;
}

void RowVariances(const double* x, int reps, std::ptrdiff_t rowStride, double variance[4]) {
  if (HasAvx2())
    RowVariancesAvx2(x, reps, rowStride, variance);
  else
    Variances(x, reps, rowStride, variance);
}
