// Vector helpers of the batch kernels: four chains side by side, the
// conversions and masks, the batch's aligned scratch, the segments of the
// backward pass, and the model as the chains of one vector see it. Part of
// the kernel bodies (lanes_body.h), compiled once per instruction set.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/lanes.h"

// The vectors of these files never cross a function boundary that is not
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
static_assert(sizeof(Vd) == kLaneWidth * sizeof(double) && sizeof(Vf) == kLaneWidth * sizeof(float),
              "one vector holds one value of each of four chains");

#define LANES_INLINE inline __attribute__((always_inline))
#define LANES_INLINE_LAMBDA __attribute__((always_inline))
// Each step of each model is a function of its own, so that the compiler
// allocates the registers and lays out the loops of every kernel apart from
// the others'.
#define LANES_STEP __attribute__((noinline))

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
  return reinterpret_cast<Vd>(
      _mm256_blendv_pd(reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(mask)));
}
#else
LANES_INLINE Vd Select(Vm mask, Vd a, Vd b) {
  return reinterpret_cast<Vd>((mask & reinterpret_cast<Vm>(a)) | (~mask & reinterpret_cast<Vm>(b)));
}
#endif

// The four lanes of an integer mask as four bits, and back as a mask of the
// double lanes.
LANES_INLINE uint8_t LaneBits(Vi m) { return static_cast<uint8_t>(_mm_movemask_ps(reinterpret_cast<__m128>(m))); }
constexpr long long kOn = -1;
constexpr Vm kLaneMasks[16] = {{0, 0, 0, 0},     {kOn, 0, 0, 0},     {0, kOn, 0, 0},     {kOn, kOn, 0, 0},
                               {0, 0, kOn, 0},   {kOn, 0, kOn, 0},   {0, kOn, kOn, 0},   {kOn, kOn, kOn, 0},
                               {0, 0, 0, kOn},   {kOn, 0, 0, kOn},   {0, kOn, 0, kOn},   {kOn, kOn, 0, kOn},
                               {0, 0, kOn, kOn}, {kOn, 0, kOn, kOn}, {0, kOn, kOn, kOn}, {kOn, kOn, kOn, kOn}};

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

// The vectors of a batch in groups of kGroup: body(v, group) runs the
// vectors v .. v + n - 1, n the value of `group`'s type. Written operation
// by operation over its group, a body keeps several independent chains in
// flight, so that the latency of each one (a division, the conversions of
// the sums held in single precision) overlaps with the others' work. A lone
// vector would wait out every latency of its chain, at each locus about
// the time of a whole group, so the vectors left over join a group: one
// left over makes the last group one of four, two left over a group of
// two; only a batch of one vector runs it alone.
constexpr int kGroup = 3;
template <int n>
using Group = std::integral_constant<int, n>;

template <class Body>
LANES_INLINE void EachGroup(int nv, Body body) {
  const int rest = nv % kGroup;
  const int grouped = nv - (rest == 1 && nv > kGroup ? kGroup + 1 : rest);
  int v = 0;
  for (; v < grouped; v += kGroup) body(v, Group<kGroup>{});
  switch (nv - v) {
    case kGroup + 1:
      body(v, Group<kGroup + 1>{});
      break;
    case 2:
      body(v, Group<2>{});
      break;
    case 1:
      body(v, Group<1>{});
      break;
    default:
      break;
  }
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

}  // namespace
