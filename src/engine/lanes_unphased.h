// The unphased chain of the batch kernels: the four state pairs per locus,
// under the independent-phase or the Markov-phase model.
#pragma once

#include "engine/lanes_alleles.h"

namespace {

// Emissions E(k, l) of one locus from the factors of the two listed
// alleles (u the first, w the second); the independent-phase model weighs
// both assignments by phi.
template <class K>
LANES_INLINE void EmissionsOf(bool independent, K phi, const Vd f[4], Vd E[4]) {
  const Vd u[2] = {f[0], f[1]}, w[2] = {f[2], f[3]};
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l)
      E[k * 2 + l] = independent ? phi * u[k] * w[l] + (1.0 - phi) * w[k] * u[l] : u[k] * w[l];
}

// Transition coefficients between state pairs x = (k, l) and y = (m, n) of
// one step: forward, from y at the locus before to x; backward, from x to y
// at the locus after. The products are formed in the order the recursions
// of hmm.cpp form them.
template <class K>
LANES_INLINE void ForwardCoefficients(bool independent, K phi, const Kernels<K>& t, K c[16]) {
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l)
      for (int m = 0; m < 2; ++m)
        for (int n = 0; n < 2; ++n) {
          const K tkm = KernelAt(t, k, m), tln = KernelAt(t, l, n);
          c[(k * 2 + l) * 4 + m * 2 + n] =
              independent ? tkm * tln : phi * tkm * tln + (1.0 - phi) * KernelAt(t, k, n) * KernelAt(t, l, m);
        }
}

template <class K>
LANES_INLINE void BackwardCoefficients(bool independent, K phi, const Kernels<K>& t, K c[16]) {
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l)
      for (int m = 0; m < 2; ++m)
        for (int n = 0; n < 2; ++n) {
          const K tmk = KernelAt(t, m, k), tnl = KernelAt(t, n, l);
          c[(k * 2 + l) * 4 + m * 2 + n] =
              independent ? tmk * tnl : phi * tmk * tnl + (1.0 - phi) * KernelAt(t, m, l) * KernelAt(t, n, k);
        }
}

// One step of an unphased batch, as PhasedStep; `independent` chooses the
// phase model.
template <class K, bool independent, class First, class Again>
LANES_STEP bool UnphasedStep(LaneBatch& b, First& first, Again& again, double tiny, int segment) {
  constexpr bool shared = std::is_same_v<K, double>;
  const int L = b.loci, nv = b.vectors;
  if (L <= 0 || nv <= 0) return false;
  const ScratchLayout sl = LayoutOf(b, 4);
  BatchState& state = *sl.state;
  const int C = sl.C, segments = sl.segments, lastStart = (segments - 1) * C;
  auto seg = [&](int jj, int row, int v)
                 LANES_INLINE_LAMBDA -> Vd& { return sl.segment[(static_cast<std::size_t>(jj) * 5 + row) * nv + v]; };
  auto before = [&](int sg, int row, int v)
                    LANES_INLINE_LAMBDA -> Vd& { return sl.before[(static_cast<std::size_t>(sg) * 4 + row) * nv + v]; };
  const Vd zero = Splat(0.0);

  // One forward step into P from the values of the locus before (P as
  // well), with coefficients c (none at locus 0); s receives the scale.
  auto forward = [&](int j, int v, const Vd* c, const Vd f[4], Vd P[4], Vd& s) LANES_INLINE_LAMBDA {
    Vd E[4], out[4];
    EmissionsOf<K>(independent, PhiOf<K>(b, j, v), f, E);
    if (j == 0) {
      const K q[2] = {Q0Of<K>(b, v), Q1Of<K>(b, v)};
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) out[k * 2 + l] = q[k] * q[l] * E[k * 2 + l];
    } else {
      for (int x = 0; x < 4; ++x) {
        Vd sum = zero;
        if constexpr (independent) {
          for (int y = 0; y < 4; ++y) sum = Single(sum + c[x * 4 + y] * P[y]);
        } else {
          // With weight 1 - phi the two copies exchange their histories; the
          // sum is held in double precision.
          for (int y = 0; y < 4; ++y) sum = sum + c[x * 4 + y] * P[y];
        }
        out[x] = E[x] * sum;
      }
    }
    const Vd total = (((zero + out[0]) + out[1]) + out[2]) + out[3];
    s = 1.0 / total;
    for (int x = 0; x < 4; ++x) P[x] = s * out[x];
  };
  // The step's coefficients for vector v: computed once per locus (and
  // spread over the lanes) when the chains share a model.
  auto forwardStep = [&](int j, int v, const Vd* common, const Vd f[4], Vd P[4], Vd& s) LANES_INLINE_LAMBDA {
    if constexpr (shared) {
      forward(j, v, common, f, P, s);
    } else if (j == 0) {
      forward(j, v, nullptr, f, P, s);
    } else {
      Vd own[16];
      ForwardCoefficients<K>(independent, PhiOf<K>(b, j, v), KernelsAt<K>(b, j, v), own);
      forward(j, v, own, f, P, s);
    }
  };
  Vd P[kMaxVectors][4];
  auto pass = [&](auto& source, int from, int to, int kept) LANES_INLINE_LAMBDA {
    for (int j = from; j < to; ++j) {
      if (j % C == 0 && from == 0)
        for (int v = 0; v < nv; ++v)
          for (int x = 0; x < 4; ++x) before(j / C, x, v) = P[v][x];
      Vd c[16];
      if constexpr (shared) {
        double common[16] = {};
        if (j > 0) ForwardCoefficients<double>(independent, b.phi[j], KernelsAt<double>(b, j, 0), common);
        for (int y = 0; y < 16; ++y) c[y] = Splat(common[y]);
      }
      source.Prepare(j);
      for (int v = 0; v < nv; ++v) {
        Vd f[4], s;
        source.At(v, f);
        forwardStep(j, v, c, f, P[v], s);
        if (j >= kept) {
          for (int x = 0; x < 4; ++x) seg(j - kept, x, v) = P[v][x];
          seg(j - kept, 4, v) = s;
        }
      }
    }
  };

  if (segment < 0) {
    for (int v = 0; v < nv; ++v) {
      for (int x = 0; x < 4; ++x) P[v][x] = zero;
      state.bad[v] = Vm{0, 0, 0, 0};
    }
    pass(first, 0, L, lastStart);
    return false;
  }

  int c0, c1;
  SegmentLoci(sl, L, segment, c0, c1);
  if (segment != segments - 1) {
    for (int v = 0; v < nv; ++v)
      for (int x = 0; x < 4; ++x) P[v][x] = before(segment, x, v);
    pass(again, c0, c1, c0);
  }
  const bool contiguous = ContiguousOutputs(b);
  for (int j = c1 - 1; j >= c0; --j) {
    // Transition and emission are those of the locus entered next.
    Vd common[16];
    if constexpr (shared) {
      double scalars[16] = {};
      if (j + 1 < L) BackwardCoefficients<double>(independent, b.phi[j + 1], KernelsAt<double>(b, j + 1, 0), scalars);
      for (int y = 0; y < 16; ++y) common[y] = Splat(scalars[y]);
    }
    if (j + 1 < L) again.Prepare(j + 1);
    for (int v = 0; v < nv; ++v) {
      const Vd s = seg(j - c0, 4, v);
      Vd* B = state.B[v];
      if (j == L - 1) {
        for (int x = 0; x < 4; ++x) B[x] = s;
      } else {
        Vd own[16];
        const Vd* c;
        if constexpr (shared) {
          c = common;
        } else {
          BackwardCoefficients<K>(independent, PhiOf<K>(b, j + 1, v), KernelsAt<K>(b, j + 1, v), own);
          c = own;
        }
        Vd f[4];
        again.At(v, f);
        Vd updated[4];
        if constexpr (independent) {
          Vd E[4];
          EmissionsOf<K>(true, PhiOf<K>(b, j + 1, v), f, E);
          for (int x = 0; x < 4; ++x) {
            Vd sum = zero;
            for (int y = 0; y < 4; ++y) sum = Single(sum + c[x * 4 + y] * E[y] * B[y]);
            updated[x] = s * sum;
          }
        } else {
          for (int x = 0; x < 4; ++x) {
            Vd sum = zero;
            for (int y = 0; y < 4; ++y) sum = Single(sum + c[x * 4 + y] * f[y / 2] * f[2 + y % 2] * B[y]);
            updated[x] = s * sum;
          }
        }
        for (int x = 0; x < 4; ++x) B[x] = updated[x];
      }
      // The posterior at locus j.
      Vd w[4];
      for (int x = 0; x < 4; ++x) w[x] = seg(j - c0, x, v) * B[x];
      const Vd sum = (((zero + w[0]) + w[1]) + w[2]) + w[3];
      if (Any(sum < Splat(tiny)))
        for (int c = 0; c < kLaneWidth; ++c)
          if (sum[c] < tiny)
            for (int x = 0; x < 4; ++x) w[x][c] = w[x][c] / tiny;
      const Vd total = (((zero + w[0]) + w[1]) + w[2]) + w[3];
      state.bad[v] |= ~(total > zero);
      const Vd pair00 = w[0] / total, pair10 = w[2] / total;
      if (b.pairs[0] != nullptr) {
        // All four pairs, for the local ancestry of each individual.
        const Vd pair01 = w[1] / total, pair11 = w[3] / total;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j - b.outLocus) * 4;
        for (int c = 0; c < kLaneWidth && v * kLaneWidth + c < b.chains; ++c) {
          double* to = b.pairs[v * kLaneWidth + c] + at;
          to[0] = pair00[c];
          to[1] = pair01[c];
          to[2] = pair10[c];
          to[3] = pair11[c];
        }
      } else if (b.out1[0] == nullptr) {
        // Copy 1 in population 0, summed over copy 0's states.
        Output(b, contiguous, j, v, (zero + pair00) + pair10);
      } else {
        Output(b, false, j, v, pair00);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j - b.outLocus) * b.outStride;
        for (int c = 0; c < kLaneWidth && v * kLaneWidth + c < b.chains; ++c)
          b.out1[v * kLaneWidth + c][at] = pair10[c];
      }
    }
  }
  return AnyFailed(b, state);
}

}  // namespace
