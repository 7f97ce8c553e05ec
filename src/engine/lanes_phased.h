// The phased chain of the batch kernels: two states per locus.
#pragma once

#include "engine/lanes_alleles.h"

namespace {

// One step of a phased batch: the forward pass (segment < 0), or the
// backward pass over one segment, the segments in descending order.
template <class K, class First, class Again>
LANES_INLINE bool PhasedStep(LaneBatch& b, First& first, Again& again, double tiny, int segment) {
  constexpr bool shared = std::is_same_v<K, double>;
  const int L = b.loci, nv = b.vectors;
  if (L <= 0 || nv <= 0) return false;
  const ScratchLayout sl = LayoutOf(b, 2);
  BatchState& state = *sl.state;
  const int C = sl.C, segments = sl.segments, lastStart = (segments - 1) * C;
  auto seg = [&](int jj, int row, int v)
                 LANES_INLINE_LAMBDA -> Vd& { return sl.segment[(static_cast<std::size_t>(jj) * 3 + row) * nv + v]; };
  auto before = [&](int sg, int row, int v)
                    LANES_INLINE_LAMBDA -> Vd& { return sl.before[(static_cast<std::size_t>(sg) * 2 + row) * nv + v]; };
  const Vd zero = Splat(0.0);

  // One forward step into (P0, P1) from the values of the locus before, with
  // the chains' factors f0, f1; s receives the scale factor.
  auto forward = [&](int j, int v, const Kernels<K>& t, Vd f0, Vd f1, Vd& P0, Vd& P1, Vd& s) LANES_INLINE_LAMBDA {
    Vd a0, a1;
    if (j == 0) {
      a0 = Q0Of<K>(b, v) * f0;
      a1 = Q1Of<K>(b, v) * f1;
    } else {
      Vd s0 = Single(zero + t.t00 * P0);
      s0 = Single(s0 + t.t01 * P1);
      Vd s1 = Single(zero + t.t10 * P0);
      s1 = Single(s1 + t.t11 * P1);
      a0 = f0 * s0;
      a1 = f1 * s1;
    }
    const Vd total = (zero + a0) + a1;
    s = 1.0 / total;
    P0 = s * a0;
    P1 = s * a1;
  };
  auto kernels = [&](int j, int v, const Kernels<double>& common) LANES_INLINE_LAMBDA {
    if constexpr (shared)
      return common;
    else
      return KernelsAt<K>(b, j, v);
  };
  auto common = [&](int j) LANES_INLINE_LAMBDA {
    if constexpr (shared)
      return j > 0 ? KernelsAt<double>(b, j, 0) : Kernels<double>{};
    else
      return Kernels<double>{};
  };
  // The forward pass over loci [from, to), keeping the rows of the loci from
  // `kept` on, and, from the first locus, the values before every segment.
  Vd P0[kMaxVectors], P1[kMaxVectors];
  auto pass = [&](auto& source, int from, int to, int kept) LANES_INLINE_LAMBDA {
    for (int j = from; j < to; ++j) {
      if (j % C == 0 && from == 0)
        for (int v = 0; v < nv; ++v) {
          before(j / C, 0, v) = P0[v];
          before(j / C, 1, v) = P1[v];
        }
      const Kernels<double> t = common(j);
      source.Prepare(j);
      for (int v = 0; v < nv; ++v) {
        Vd f[4], s;
        source.At(v, f);
        forward(j, v, kernels(j, v, t), f[0], f[1], P0[v], P1[v], s);
        if (j >= kept) {
          seg(j - kept, 0, v) = P0[v];
          seg(j - kept, 1, v) = P1[v];
          seg(j - kept, 2, v) = s;
        }
      }
    }
  };

  if (segment < 0) {
    for (int v = 0; v < nv; ++v) {
      P0[v] = P1[v] = zero;
      state.bad[v] = Vm{0, 0, 0, 0};
    }
    pass(first, 0, L, lastStart);
    return false;
  }

  int c0, c1;
  SegmentLoci(sl, L, segment, c0, c1);
  if (segment != segments - 1) {
    for (int v = 0; v < nv; ++v) {
      P0[v] = before(segment, 0, v);
      P1[v] = before(segment, 1, v);
    }
    pass(again, c0, c1, c0);
  }
  const bool contiguous = ContiguousOutputs(b);
  for (int j = c1 - 1; j >= c0; --j) {
    // Transition and emission are those of the locus entered next.
    const Kernels<double> t = j + 1 < L ? common(j + 1) : Kernels<double>{};
    if (j + 1 < L) again.Prepare(j + 1);
    for (int v = 0; v < nv; ++v) {
      const Vd s = seg(j - c0, 2, v);
      Vd& B0 = state.B[v][0];
      Vd& B1 = state.B[v][1];
      if (j == L - 1) {
        B0 = B1 = s;
      } else {
        const Kernels<K> k = kernels(j + 1, v, t);
        Vd g[4];
        again.At(v, g);
        Vd b0 = Single(zero + k.t00 * g[0] * B0);
        b0 = Single(b0 + k.t10 * g[1] * B1);
        Vd b1 = Single(zero + k.t01 * g[0] * B0);
        b1 = Single(b1 + k.t11 * g[1] * B1);
        B0 = s * b0;
        B1 = s * b1;
      }
      // The posterior at locus j.
      Vd w0 = seg(j - c0, 0, v) * B0;
      Vd w1 = seg(j - c0, 1, v) * B1;
      const Vd sum = (zero + w0) + w1;
      if (Any(sum < Splat(tiny)))
        for (int c = 0; c < kLaneWidth; ++c)
          if (sum[c] < tiny) {
            w0[c] = w0[c] / tiny;
            w1[c] = w1[c] / tiny;
          }
      const Vd total = (zero + w0) + w1;
      state.bad[v] |= ~(total > zero);
      Output(b, contiguous, j, v, w0 / total);
    }
  }
  return AnyFailed(b, state);
}

}  // namespace
