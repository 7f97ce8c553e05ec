// The bodies of the batch kernels of lanes.h, included twice: once as they
// are (lanes.cpp) and once for processors with 256-bit instructions
// (lanes_avx2.cpp). Every element of a vector follows its own chain through
// the operations that the scalar code of hmm.cpp and bootstrap.cpp applies,
// in the same order, so the results are the same whichever instructions
// carry them out.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ran/stream.h"
#include "engine/lanes.h"

// The vectors of this file never cross a function boundary that is not
// inlined, so the calling convention of 32-byte vectors plays no part.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Four chains side by side: each element follows its own chain, and every
// operation on a vector is the same operation on each element, rounded as
// the scalar operation is.
// The scratch of a batch is held as doubles and used as vectors.
typedef double Vd __attribute__((vector_size(32), may_alias));
typedef float Vf __attribute__((vector_size(16)));
typedef decltype(Vd{} < Vd{}) Vm;
typedef int32_t Vi __attribute__((vector_size(16), may_alias));
typedef uint32_t Vu __attribute__((vector_size(16), may_alias));

#define LANES_INLINE inline __attribute__((always_inline))
#define LANES_INLINE_LAMBDA __attribute__((always_inline))

LANES_INLINE Vd Splat(double x) { return Vd{x, x, x, x}; }
LANES_INLINE Vi SplatInt(int32_t x) { return Vi{x, x, x, x}; }

// Conversions between single and double precision, element by element.
#if defined(VENDALOR_LANES_AVX2)
LANES_INLINE Vd Widen(Vf f) { return reinterpret_cast<Vd>(_mm256_cvtps_pd(reinterpret_cast<__m128>(f))); }
LANES_INLINE Vf Narrow(Vd d) { return reinterpret_cast<Vf>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(d))); }
#else
LANES_INLINE Vd Widen(Vf f) { return __builtin_convertvector(f, Vd); }
LANES_INLINE Vf Narrow(Vd d) { return __builtin_convertvector(d, Vf); }
#endif

// A running sum held in single precision: rounded to float after each
// addition (the double it is kept as holds the float exactly).
LANES_INLINE Vd Single(Vd x) { return Widen(Narrow(x)); }

#if defined(VENDALOR_LANES_AVX2)
LANES_INLINE bool Any(Vm m) { return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0; }
#else
LANES_INLINE bool Any(Vm m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
#endif
LANES_INLINE bool AnyInt(Vi m) { return _mm_movemask_epi8(reinterpret_cast<__m128i>(m)) != 0; }

// a where the mask is set, else b.
#if defined(VENDALOR_LANES_AVX2)
LANES_INLINE Vd Select(Vm mask, Vd a, Vd b) {
  return reinterpret_cast<Vd>(_mm256_blendv_pd(reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(a),
                                               reinterpret_cast<__m256d>(mask)));
}
#else
LANES_INLINE Vd Select(Vm mask, Vd a, Vd b) {
  return reinterpret_cast<Vd>((mask & reinterpret_cast<Vm>(a)) | (~mask & reinterpret_cast<Vm>(b)));
}
#endif

// The four lanes of an integer mask as four bits, and back as a mask of the
// double lanes.
LANES_INLINE uint8_t LaneBits(Vi m) {
  return static_cast<uint8_t>(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
}
constexpr long long kOn = -1;
constexpr Vm kLaneMasks[16] = {
    {0, 0, 0, 0},       {kOn, 0, 0, 0},       {0, kOn, 0, 0},       {kOn, kOn, 0, 0},
    {0, 0, kOn, 0},     {kOn, 0, kOn, 0},     {0, kOn, kOn, 0},     {kOn, kOn, kOn, 0},
    {0, 0, 0, kOn},     {kOn, 0, 0, kOn},     {0, kOn, 0, kOn},     {kOn, kOn, 0, kOn},
    {0, 0, kOn, kOn},   {kOn, 0, kOn, kOn},   {0, kOn, kOn, kOn},   {kOn, kOn, kOn, kOn}};

LANES_INLINE uint32_t Bits(Vm m) {
  return static_cast<uint32_t>((m[0] & 1) | (m[1] & 1) << 1 | (m[2] & 1) << 2 | (m[3] & 1) << 3);
}

// The batch's scratch from its first 32-byte boundary on.
LANES_INLINE Vd* AlignedScratch(const LaneBatch& b) {
  const std::size_t skip = (32 - reinterpret_cast<uintptr_t>(b.scratch) % 32) % 32 / sizeof(double);
  return reinterpret_cast<Vd*>(b.scratch + skip);
}

// Loci of one segment of the backward pass for chains of `rows` rows per
// locus: the whole genome when the rows of a full batch fit in
// kWholeGenomeBytes (the forward values are then kept, not computed twice),
// else a power of two near the square root of the number of loci, at most
// kMaxSegment. Batches of any size cut the genome alike.
constexpr std::size_t kWholeGenomeBytes = std::size_t{1} << 20;
LANES_INLINE int SegmentLength(int loci, int rows) {
  if (loci <= kMaxSegment && static_cast<std::size_t>(loci) * rows * kMaxVectors * sizeof(Vd) <= kWholeGenomeBytes)
    return std::max(loci, 1);
  int length = 16;
  while (length * length < loci && length < kMaxSegment) length *= 2;
  return length;
}

// --- The model as the chains of vector v see it: K is double when one
// individual's model serves every chain, Vd when each chain has its own.

template <class K>
LANES_INLINE K CarryOf(const LaneBatch& b, int j, int v) {
  if constexpr (std::is_same_v<K, double>) {
    return b.carry[j];
  } else {
    const double* const* rows = b.chainCarry + v * kLaneWidth;
    return Vd{rows[0][j], rows[1][j], rows[2][j], rows[3][j]};
  }
}

template <class K>
LANES_INLINE K PhiOf(const LaneBatch& b, int j, int v) {
  if constexpr (std::is_same_v<K, double>) {
    return b.phi[j];
  } else {
    const double* const* rows = b.chainPhi + v * kLaneWidth;
    return Vd{rows[0][j], rows[1][j], rows[2][j], rows[3][j]};
  }
}

template <class K>
LANES_INLINE K Q0Of(const LaneBatch& b, int v) {
  if constexpr (std::is_same_v<K, double>) {
    return b.q0;
  } else {
    Vd q;
    std::memcpy(&q, b.chainQ0 + v * kLaneWidth, sizeof q);
    return q;
  }
}

template <class K>
LANES_INLINE K Q1Of(const LaneBatch& b, int v) {
  if constexpr (std::is_same_v<K, double>) {
    return b.q1;
  } else {
    Vd q;
    std::memcpy(&q, b.chainQ1 + v * kLaneWidth, sizeof q);
    return q;
  }
}

// The kernel of one step, t_km = Kernel(j, i, k, m): population k after
// population m. The redraw term (1 - e) q_k is formed once and the kept
// ancestry adds e to it, as KernelFromCarryOver forms both.
template <class K>
struct Kernels {
  K t00, t01, t10, t11;
};

template <class K>
LANES_INLINE Kernels<K> KernelsOf(K e, K q0, K q1) {
  Kernels<K> t;
  t.t01 = (1.0 - e) * q0;
  t.t00 = e + t.t01;
  t.t10 = (1.0 - e) * q1;
  t.t11 = e + t.t10;
  return t;
}

template <class K>
LANES_INLINE K KernelAt(const Kernels<K>& t, int k, int m) {
  return k == 0 ? (m == 0 ? t.t00 : t.t01) : (m == 0 ? t.t10 : t.t11);
}

template <class K>
LANES_INLINE Kernels<K> KernelsAt(const LaneBatch& b, int j, int v) {
  return KernelsOf<K>(CarryOf<K>(b, j, v), Q0Of<K>(b, v), Q1Of<K>(b, v));
}

// --- Sources of emission factors: the factors of the chains' alleles at a
// locus, for vector v, as doubles: rows 2c and 2c + 1 for copy c of the
// chain, the allele's factor in population 0 and in population 1.
// Prepare(j) readies locus j, then At(v, f) gives vector v's factors.

// Alleles as observed (any locus in any order).
template <int copies>
struct ObservedAlleles {
  const LaneBatch& b;
  int j = 0;
  explicit ObservedAlleles(const LaneBatch& batch) : b(batch) {}

  LANES_INLINE void Prepare(int locus) { j = locus; }

  LANES_INLINE void At(int v, Vd f[4]) const {
    const SimTables& t = *b.tables;
    const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
    for (int copy = 0; copy < copies; ++copy) {
      double in0[kLaneWidth], in1[kLaneWidth];
      for (int c = 0; c < kLaneWidth; ++c) {
        const int g = b.genotypes[copy][v * kLaneWidth + c][j];
        const int code = g == b.missingCode ? 0 : g + 1;
        in0[c] = table[code];
        in1[c] = table[t.codes + code];
      }
      f[2 * copy] = Vd{in0[0], in0[1], in0[2], in0[3]};
      f[2 * copy + 1] = Vd{in1[0], in1[1], in1[2], in1[3]};
    }
  }
};

// The next value of rnd() of four copies of the source, as integers k; a
// copy that meets an integer 0 takes the next one, as rnd() does.
LANES_INLINE Vi NextDraws(Vu& state) {
  state = state * kSourceMultiplier + kSourceIncrement;
  Vi k = reinterpret_cast<Vi>((state >> 16) & 0x7fffu);
  if (AnyInt(k == 0))
    for (int c = 0; c < kLaneWidth; ++c)
      if (k[c] == 0) {
        uint32_t one = state[c];
        k[c] = NextDrawInteger(one);
        state[c] = one;
      }
  return k;
}

// The allele of one draw u of a copy of population a by the rule of the
// locus (DrawAllele in integers).
LANES_INLINE int AlleleOf(const SimTables& t, const AlleleRule& rule, int u) {
  if (u >= rule.notZero) return 0;
  for (int b = 1; b <= rule.count; ++b)
    if (u < t.thresholds[static_cast<std::size_t>(rule.first) + b - 1]) return b;
  return rule.fallback;
}

// What the simulation drew, kept for the passes after the first: at a locus
// of two alleles one bit per chain (allele 1 drawn), four to a byte (locus,
// copy, vector); at other loci the code of the allele (g + 1 for allele g;
// locus, copy, chain).
struct DrawnAlleles {
  uint8_t* bits;
  uint16_t* codes;
  int vectors;
  LANES_INLINE uint8_t& Bits(int j, int copy, int v) const {
    return bits[(static_cast<std::size_t>(j) * 2 + copy) * vectors + v];
  }
  LANES_INLINE uint16_t* Codes(int j, int copy, int v) const {
    return codes + ((static_cast<std::size_t>(j) * 2 + copy) * vectors + v) * kLaneWidth;
  }
};

// What the factors of one locus come from, the same for every chain.
struct LocusTable {
  bool missing[2];       // per copy
  bool twoAlleles;       // the allele is 0 or 1
  Vd factor[2][2];       // population, allele 0 / 1
  Vd missingFactor;
};

template <int copies>
LANES_INLINE void PrepareLocus(const LaneBatch& b, int j, LocusTable& l) {
  const SimTables& t = *b.tables;
  const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
  for (int copy = 0; copy < copies; ++copy) l.missing[copy] = (b.missing[copy][j / 64] >> (j % 64)) & 1u;
  l.twoAlleles = t.allele1[static_cast<std::size_t>(j) * 2] >= 0 && t.allele1[static_cast<std::size_t>(j) * 2 + 1] >= 0;
  l.missingFactor = Splat(table[0]);
  if (l.twoAlleles)
    for (int k = 0; k < 2; ++k)
      for (int a = 0; a < 2; ++a) l.factor[k][a] = Splat(table[k * t.codes + 1 + a]);
}

// Alleles drawn as SimulateData draws them, locus after locus: the ancestry
// of the copy, then its allele unless the observed one is missing. The codes
// of the alleles are kept for ReplayedAlleles.
template <int copies>
struct SimulatedAlleles {
  const LaneBatch& b;
  DrawnAlleles drawn;
  Vu state[kMaxVectors][2];
  Vi previous[kMaxVectors][2];
  int j = 0;
  Vi after0, after1, one0, one1;
  LocusTable locus;

  SimulatedAlleles(const LaneBatch& batch, DrawnAlleles kept) : b(batch), drawn(kept) {
    for (int v = 0; v < b.vectors; ++v)
      for (int copy = 0; copy < copies; ++copy) {
        std::memcpy(&state[v][copy], b.states[copy] + v * kLaneWidth, sizeof(Vu));
        previous[v][copy] = SplatInt(0);
      }
  }

  LANES_INLINE void Prepare(int locus_) {
    j = locus_;
    const SimTables& t = *b.tables;
    // Population 1 with chance Q[i][1] at locus 0, then by the kernel after
    // the copy's population at the locus before.
    after0 = SplatInt(b.draw0[j]);
    after1 = SplatInt(j == 0 ? b.draw0[0] : b.draw1[j]);
    one0 = SplatInt(t.allele1[static_cast<std::size_t>(j) * 2]);
    one1 = SplatInt(t.allele1[static_cast<std::size_t>(j) * 2 + 1]);
    PrepareLocus<copies>(b, j, locus);
  }

  LANES_INLINE void At(int v, Vd f[4]) {
    const SimTables& t = *b.tables;
    for (int copy = 0; copy < copies; ++copy) {
      // The ancestry draw, always made.
      const Vi k = NextDraws(state[v][copy]);
      const Vi a = k < (previous[v][copy] ? after1 : after0);
      previous[v][copy] = a;
      Vd& f0 = f[2 * copy];
      Vd& f1 = f[2 * copy + 1];
      if (locus.missing[copy]) {
        f0 = f1 = locus.missingFactor;
        continue;
      }
      // The allele draw, unless the observed allele is missing.
      const Vi u = NextDraws(state[v][copy]);
      if (locus.twoAlleles) {
        const Vi oneInt = u < (a ? one1 : one0);
        const Vm one = __builtin_convertvector(oneInt, Vm);
        f0 = Select(one, locus.factor[0][1], locus.factor[0][0]);
        f1 = Select(one, locus.factor[1][1], locus.factor[1][0]);
        drawn.Bits(j, copy, v) = LaneBits(oneInt);
      } else {
        const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
        const AlleleRule* rules = t.rules + static_cast<std::size_t>(j) * 2;
        double in0[kLaneWidth], in1[kLaneWidth];
        for (int c = 0; c < kLaneWidth; ++c) {
          const int allele = AlleleOf(t, rules[a[c] ? 1 : 0], u[c]);
          drawn.Codes(j, copy, v)[c] = static_cast<uint16_t>(allele + 1);
          in0[c] = table[allele + 1];
          in1[c] = table[t.codes + allele + 1];
        }
        f0 = Vd{in0[0], in0[1], in0[2], in0[3]};
        f1 = Vd{in1[0], in1[1], in1[2], in1[3]};
      }
    }
  }
};

// The alleles SimulatedAlleles drew, again, at any locus.
template <int copies>
struct ReplayedAlleles {
  const LaneBatch& b;
  DrawnAlleles drawn;
  int j = 0;
  LocusTable locus{};

  LANES_INLINE void Prepare(int locus_) {
    j = locus_;
    PrepareLocus<copies>(b, j, locus);
  }

  LANES_INLINE void At(int v, Vd f[4]) const {
    const SimTables& t = *b.tables;
    for (int copy = 0; copy < copies; ++copy) {
      Vd& f0 = f[2 * copy];
      Vd& f1 = f[2 * copy + 1];
      if (locus.missing[copy]) {
        f0 = f1 = locus.missingFactor;
        continue;
      }
      if (locus.twoAlleles) {
        const Vm one = kLaneMasks[drawn.Bits(j, copy, v)];
        f0 = Select(one, locus.factor[0][1], locus.factor[0][0]);
        f1 = Select(one, locus.factor[1][1], locus.factor[1][0]);
      } else {
        const float* table = t.factors + static_cast<std::size_t>(j) * 2 * t.codes;
        const uint16_t* code = drawn.Codes(j, copy, v);
        f0 = Vd{table[code[0]], table[code[1]], table[code[2]], table[code[3]]};
        f1 = Vd{table[t.codes + code[0]], table[t.codes + code[1]], table[t.codes + code[2]], table[t.codes + code[3]]};
      }
    }
  }
};

// What a batch keeps between its steps, at the start of its scratch: the
// backward values of the locus last reached and the chains found with zero
// likelihood.
struct BatchState {
  Vd B[kMaxVectors][4];
  Vm bad[kMaxVectors];
};

// Where a batch's scratch holds what: its state, the segment rows (locus of
// the segment, row, vector: the forward values and the scale factor), the
// forward values before every segment, and what the simulation drew.
struct ScratchLayout {
  BatchState* state;
  int C, segments;
  Vd* segment;
  Vd* before;
  DrawnAlleles drawn;
};

LANES_INLINE ScratchLayout LayoutOf(const LaneBatch& b, int forwardRows) {
  const int rows = forwardRows + 1, nv = b.vectors;
  ScratchLayout s;
  s.C = SegmentLength(b.loci, rows);
  s.segments = (b.loci + s.C - 1) / s.C;
  Vd* at = AlignedScratch(b);
  s.state = reinterpret_cast<BatchState*>(at);
  at += (sizeof(BatchState) + sizeof(Vd) - 1) / sizeof(Vd);
  s.segment = at;
  at += static_cast<std::size_t>(s.C) * rows * nv;
  s.before = at;
  at += static_cast<std::size_t>(s.segments) * forwardRows * nv;
  // The codes come last: only a sample with loci of other than two alleles
  // needs room for them.
  s.drawn.bits = reinterpret_cast<uint8_t*>(at);
  s.drawn.codes = reinterpret_cast<uint16_t*>(at) +
                  (static_cast<std::size_t>(b.loci) * 2 * nv + sizeof(uint16_t) - 1) / sizeof(uint16_t);
  s.drawn.vectors = nv;
  return s;
}

// The loci of segment sg: first, end.
LANES_INLINE void SegmentLoci(const ScratchLayout& s, int loci, int sg, int& first, int& end) {
  first = sg * s.C;
  end = std::min(loci, first + s.C);
}

// Stores the posteriors of vector v at locus j. Chains whose outputs lie
// side by side take one store.
LANES_INLINE void Output(const LaneBatch& b, bool contiguous, int j, int v, Vd value) {
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j - b.outLocus) * b.outStride;
  if (contiguous && (v + 1) * kLaneWidth <= b.chains) {
    std::memcpy(b.out[v * kLaneWidth] + at, &value, sizeof value);
  } else {
    for (int c = 0; c < kLaneWidth && v * kLaneWidth + c < b.chains; ++c) b.out[v * kLaneWidth + c][at] = value[c];
  }
}

LANES_INLINE bool ContiguousOutputs(const LaneBatch& b) {
  bool contiguous = true;
  for (int c = 1; c < b.chains; ++c) contiguous = contiguous && b.out[c] == b.out[0] + c;
  return contiguous;
}

// True when some chain of the batch (not a lane that only fills the last
// vector) has met a locus of zero likelihood.
LANES_INLINE bool AnyFailed(const LaneBatch& b, const BatchState& state) {
  for (int v = 0; v < b.vectors; ++v) {
    const int lanes = std::min(kLaneWidth, b.chains - v * kLaneWidth);
    if ((Bits(state.bad[v]) & ((1u << lanes) - 1)) != 0) return true;
  }
  return false;
}

// --- The phased chain: two states per locus.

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
  auto seg = [&](int jj, int row, int v) LANES_INLINE_LAMBDA -> Vd& {
    return sl.segment[(static_cast<std::size_t>(jj) * 3 + row) * nv + v];
  };
  auto before = [&](int sg, int row, int v) LANES_INLINE_LAMBDA -> Vd& {
    return sl.before[(static_cast<std::size_t>(sg) * 2 + row) * nv + v];
  };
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

// --- The unphased chain: the four state pairs per locus.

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
LANES_INLINE bool UnphasedStep(LaneBatch& b, First& first, Again& again, double tiny, int segment) {
  constexpr bool shared = std::is_same_v<K, double>;
  const int L = b.loci, nv = b.vectors;
  if (L <= 0 || nv <= 0) return false;
  const ScratchLayout sl = LayoutOf(b, 4);
  BatchState& state = *sl.state;
  const int C = sl.C, segments = sl.segments, lastStart = (segments - 1) * C;
  auto seg = [&](int jj, int row, int v) LANES_INLINE_LAMBDA -> Vd& {
    return sl.segment[(static_cast<std::size_t>(jj) * 5 + row) * nv + v];
  };
  auto before = [&](int sg, int row, int v) LANES_INLINE_LAMBDA -> Vd& {
    return sl.before[(static_cast<std::size_t>(sg) * 4 + row) * nv + v];
  };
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
      if (b.out1[0] == nullptr) {
        // Copy 1 in population 0, summed over copy 0's states.
        Output(b, contiguous, j, v, (zero + pair00) + pair10);
      } else {
        Output(b, false, j, v, pair00);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j - b.outLocus) * b.outStride;
        for (int c = 0; c < kLaneWidth && v * kLaneWidth + c < b.chains; ++c) b.out1[v * kLaneWidth + c][at] = pair10[c];
      }
    }
  }
  return AnyFailed(b, state);
}

// Chains beyond `chains` in the last vector repeat chain 0, so that every
// lane computes something well defined; their results are not used.
LANES_INLINE void PadChains(LaneBatch& b) {
  for (int c = b.chains; c < b.vectors * kLaneWidth; ++c) {
    b.chainCarry[c] = b.chainCarry[0];
    b.chainPhi[c] = b.chainPhi[0];
    b.chainQ0[c] = b.chainQ0[0];
    b.chainQ1[c] = b.chainQ1[0];
    for (int copy = 0; copy < 2; ++copy) {
      b.genotypes[copy][c] = b.genotypes[copy][0];
      b.states[copy][c] = b.states[copy][0];
    }
  }
}

template <int copies, class Body>
LANES_INLINE bool RunStep(LaneBatch& b, int forwardRows, int segment, Body body) {
  if (b.simulated) {
    const DrawnAlleles drawn = LayoutOf(b, forwardRows).drawn;
    ReplayedAlleles<copies> again{b, drawn};
    if (segment < 0) {
      PadChains(b);
      SimulatedAlleles<copies> first(b, drawn);
      return body(first, again);
    }
    return body(again, again);
  }
  if (segment < 0) PadChains(b);
  ObservedAlleles<copies> observed(b);
  return body(observed, observed);
}

LANES_INLINE bool BatchStep(LaneBatch& b, double tiny, int segment) {
  if (b.phased)
    return RunStep<1>(b, 2, segment, [&](auto& first, auto& again) LANES_INLINE_LAMBDA {
      return b.perChain ? PhasedStep<Vd>(b, first, again, tiny, segment)
                        : PhasedStep<double>(b, first, again, tiny, segment);
    });
  return RunStep<2>(b, 4, segment, [&](auto& first, auto& again) LANES_INLINE_LAMBDA {
    if (b.independent)
      return b.perChain ? UnphasedStep<Vd, true>(b, first, again, tiny, segment)
                        : UnphasedStep<double, true>(b, first, again, tiny, segment);
    return b.perChain ? UnphasedStep<Vd, false>(b, first, again, tiny, segment)
                      : UnphasedStep<double, false>(b, first, again, tiny, segment);
  });
}

// Four rows of four replicates each as four vectors of the rows' values at
// one replicate.
LANES_INLINE void Transpose(const Vd in[4], Vd out[4]) {
  typedef decltype(Vm{} + 0) Vi64;
  const Vd t0 = __builtin_shuffle(in[0], in[1], Vi64{0, 4, 2, 6});
  const Vd t1 = __builtin_shuffle(in[0], in[1], Vi64{1, 5, 3, 7});
  const Vd t2 = __builtin_shuffle(in[2], in[3], Vi64{0, 4, 2, 6});
  const Vd t3 = __builtin_shuffle(in[2], in[3], Vi64{1, 5, 3, 7});
  out[0] = __builtin_shuffle(t0, t2, Vi64{0, 1, 4, 5});
  out[1] = __builtin_shuffle(t1, t3, Vi64{0, 1, 4, 5});
  out[2] = __builtin_shuffle(t0, t2, Vi64{2, 3, 6, 7});
  out[3] = __builtin_shuffle(t1, t3, Vi64{2, 3, 6, 7});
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

// Doubles of scratch a batch of `vectors` vectors needs, phased or
// unphased, with room for the codes of simulated alleles or not, and four
// more for the alignment.
LANES_INLINE std::size_t ScratchDoubles(int loci, int vectors, bool codes) {
  if (loci <= 0 || vectors <= 0) return 0;
  std::size_t most = 0;
  for (int forwardRows : {2, 4}) {
    const std::size_t C = static_cast<std::size_t>(SegmentLength(loci, forwardRows + 1));
    const std::size_t segments = (static_cast<std::size_t>(loci) + C - 1) / C;
    const std::size_t state = (sizeof(BatchState) + sizeof(Vd) - 1) / sizeof(Vd);
    const std::size_t rows = state + (C * (forwardRows + 1) + segments * forwardRows) * vectors;
    const std::size_t drawn =
        static_cast<std::size_t>(loci) * 2 * vectors * ((codes ? kLaneWidth * sizeof(uint16_t) : 0) + 1) + sizeof(uint16_t);
    most = std::max(most, rows * kLaneWidth + (drawn + sizeof(double) - 1) / sizeof(double));
  }
  return most + 4;
}

// The loci of a batch's segments.
LANES_INLINE int BatchSegmentLength(const LaneBatch& b) { return SegmentLength(b.loci, b.phased ? 3 : 5); }

}  // namespace
