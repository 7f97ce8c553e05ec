// The batch kernels compiled for processors with 256-bit instructions (the
// build compiles this file alone with -mavx2); lanes.cpp calls them when the
// processor has them.
#define VENDALOR_LANES_AVX2 1

#include "engine/lanes_body.h"
#include "engine/lanes_internal.h"

bool LaneStepAvx2(LaneBatch& batch, int segment) { return BatchStep(batch, UnderflowGuard(), segment); }

void RowVariancesAvx2(const double* x, int reps, std::ptrdiff_t rowStride, double variance[4]) {
  Variances(x, reps, rowStride, variance);
}
