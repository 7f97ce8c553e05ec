// The bootstrap variances of the batch kernels: four rows of replicate
// values at once, every sum in replicate order.
#pragma once

#include "engine/lanes_vector.h"

namespace {

// Four rows of four replicates each as four vectors of the rows' values at
// one replicate.
LANES_INLINE void Transpose(const Vd in[4], Vd out[4]) {
  const Vd t0 = __builtin_shufflevector(in[0], in[1], 0, 4, 2, 6);
  const Vd t1 = __builtin_shufflevector(in[0], in[1], 1, 5, 3, 7);
  const Vd t2 = __builtin_shufflevector(in[2], in[3], 0, 4, 2, 6);
  const Vd t3 = __builtin_shufflevector(in[2], in[3], 1, 5, 3, 7);
  out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  out[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

LANES_INLINE Vd LoadAt(const double* p) {
  Vd v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

LANES_INLINE void Variances(const double* x, int reps, std::ptrdiff_t rowStride, double variance[4]) {
  const double *row0 = x, *row1 = x + rowStride, *row2 = x + 2 * rowStride, *row3 = x + 3 * rowStride;
  // Every replicate of the four rows, in ascending order.
  auto each = [&](auto add) LANES_INLINE_LAMBDA {
    int r = 0;
    for (; r + kLaneWidth <= reps; r += kLaneWidth) {
      const Vd in[4] = {LoadAt(row0 + r), LoadAt(row1 + r), LoadAt(row2 + r), LoadAt(row3 + r)};
      Vd column[4];
      Transpose(in, column);
      add(column[0]);
      add(column[1]);
      add(column[2]);
      add(column[3]);
    }
    for (; r < reps; ++r) add(Vd{row0[r], row1[r], row2[r], row3[r]});
  };
  Vd sum = Splat(0.0);
  each([&](Vd v) LANES_INLINE_LAMBDA { sum += v; });
  const Vd mean = sum / static_cast<double>(reps);
  Vd s1 = Splat(0.0), s2 = Splat(0.0);
  each([&](Vd v) LANES_INLINE_LAMBDA {
    const Vd d = v - mean;
    s1 += d;
    s2 += d * d;
  });
  const Vd v = (s2 - s1 * s1 / static_cast<double>(reps)) / static_cast<double>(reps - 1);
  std::memcpy(variance, &v, sizeof v);
}

}  // namespace
