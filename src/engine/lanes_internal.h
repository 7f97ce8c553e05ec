// What lanes.cpp and lanes_avx2.cpp share across the two compilations of
// the kernel bodies.
#pragma once

#include <cstddef>

#include "engine/lanes.h"

// The kernels with 256-bit instructions (lanes_avx2.cpp).
bool LaneStepAvx2(LaneBatch& batch, int segment);
void RowVariancesAvx2(const double* x, int reps, std::ptrdiff_t rowStride, double variance[4]);

// The underflow guard of the posterior step, obtained at run time
// (lanes.cpp), so that both compilations use the one value.
double UnderflowGuard();
