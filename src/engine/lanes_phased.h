// The phased chain of the batch kernels: two states per locus.
#pragma once

#include "engine/lanes_alleles.h"

namespace {

// One step of a phased batch: the forward pass (segment < 0), or the
// backward pass over one segment, the segments in descending order.
template <class K, class First, class Again>
LANES_STEP bool PhasedStep(LaneBatch& b, First& first, Again& again, double tiny, int segment) {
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

  // One forward step of the vectors v .. v + n - 1 into (P0, P1) from the
  // values of the locus before, with the chains' factors f; s receives the
  // scale factors. The vectors of a group go through each operation
  // together, so that their independent chains overlap.
  Vd P0[kMaxVectors], P1[kMaxVectors];
  auto forward = [&](int j, int v, auto group, const Kernels<double>& t, const Vd(*f)[4], Vd* s) LANES_INLINE_LAMBDA {
    constexpr int n = decltype(group)::value;
    Vd a0[n], a1[n];
    if (j == 0) {
      for (int g = 0; g < n; ++g) {
        a0[g] = Q0Of<K>(b, v + g) * f[g][0];
        a1[g] = Q1Of<K>(b, v + g) * f[g][1];
      }
    } else {
      Kernels<K> k[n];
      for (int g = 0; g < n; ++g) k[g] = kernels(j, v + g, t);
      Vd s0[n], s1[n];
      for (int g = 0; g < n; ++g) {
        s0[g] = Single(zero + k[g].t00 * P0[v + g]);
        s1[g] = Single(zero + k[g].t10 * P0[v + g]);
      }
      for (int g = 0; g < n; ++g) {
        s0[g] = Single(s0[g] + k[g].t01 * P1[v + g]);
        s1[g] = Single(s1[g] + k[g].t11 * P1[v + g]);
      }
      for (int g = 0; g < n; ++g) {
        a0[g] = f[g][0] * s0[g];
        a1[g] = f[g][1] * s1[g];
      }
    }
    for (int g = 0; g < n; ++g) {
      const Vd total = (zero + a0[g]) + a1[g];
      s[g] = 1.0 / total;
      P0[v + g] = s[g] * a0[g];
      P1[v + g] = s[g] * a1[g];
    }
  };
  // The forward pass over loci [from, to), keeping the rows of the loci from
  // `kept` on, and, from the first locus, the values before every segment.
  auto pass = [&](auto& source, int from, int to, int kept) LANES_INLINE_LAMBDA {
    for (int j = from; j < to; ++j) {
      if (j % C == 0 && from == 0)
        for (int v = 0; v < nv; ++v) {
          before(j / C, 0, v) = P0[v];
          before(j / C, 1, v) = P1[v];
        }
      const Kernels<double> t = common(j);
      source.Prepare(j);
      EachGroup(nv, [&](int v, auto group) LANES_INLINE_LAMBDA {
        constexpr int n = decltype(group)::value;
        Vd f[n][4], s[n];
        for (int g = 0; g < n; ++g) source.At(v + g, f[g]);
        forward(j, v, group, t, f, s);
        if (j >= kept)
          for (int g = 0; g < n; ++g) {
            seg(j - kept, 0, v + g) = P0[v + g];
            seg(j - kept, 1, v + g) = P1[v + g];
            seg(j - kept, 2, v + g) = s[g];
          }
      });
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
    EachGroup(nv, [&](int v, auto group) LANES_INLINE_LAMBDA {
      constexpr int n = decltype(group)::value;
      Vd s[n];
      for (int g = 0; g < n; ++g) s[g] = seg(j - c0, 2, v + g);
      if (j == L - 1) {
        for (int g = 0; g < n; ++g) state.B[v + g][0] = state.B[v + g][1] = s[g];
      } else {
        Kernels<K> k[n];
        Vd f[n][4];
        for (int g = 0; g < n; ++g) {
          k[g] = kernels(j + 1, v + g, t);
          again.At(v + g, f[g]);
        }
        Vd b0[n], b1[n];
        for (int g = 0; g < n; ++g) {
          const Vd B0 = state.B[v + g][0];
          b0[g] = Single(zero + k[g].t00 * f[g][0] * B0);
          b1[g] = Single(zero + k[g].t01 * f[g][0] * B0);
        }
        for (int g = 0; g < n; ++g) {
          const Vd B1 = state.B[v + g][1];
          b0[g] = Single(b0[g] + k[g].t10 * f[g][1] * B1);
          b1[g] = Single(b1[g] + k[g].t11 * f[g][1] * B1);
        }
        for (int g = 0; g < n; ++g) {
          state.B[v + g][0] = s[g] * b0[g];
          state.B[v + g][1] = s[g] * b1[g];
        }
      }
      // The posterior at locus j.
      for (int g = 0; g < n; ++g) {
        Vd w0 = seg(j - c0, 0, v + g) * state.B[v + g][0];
        Vd w1 = seg(j - c0, 1, v + g) * state.B[v + g][1];
        const Vd sum = (zero + w0) + w1;
        if (Any(sum < Splat(tiny)))
          for (int c = 0; c < kLaneWidth; ++c)
            if (sum[c] < tiny) {
              w0[c] = w0[c] / tiny;
              w1[c] = w1[c] / tiny;
            }
        const Vd total = (zero + w0) + w1;
        state.bad[v + g] |= ~(total > zero);
        Output(b, contiguous, j, v + g, w0 / total);
      }
    });
  }
  return AnyFailed(b, state);
}

}  // namespace
