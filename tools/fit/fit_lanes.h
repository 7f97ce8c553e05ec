// Vector helpers of the fit's kernels (AVX2): the lanes of a run of
// one-byte copy codes (0 the first allele of a locus, 1 the second, any
// other value no allele of these two) as masks, and per-lane choices made
// by them. The kernels that use them have plain forms with the same
// operations in the same order.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

// Whether the kernels take their vector forms: on a processor with AVX2,
// unless a test sets it to false to compare them with the plain forms.
inline bool& FitWideSetting() {
  static bool wide = __builtin_cpu_supports("avx2");
  return wide;
}
inline bool FitWideKernels() { return FitWideSetting(); }

// Masks of the lanes of eight codes that hold 0 and 1, as floats.
__attribute__((target("avx2"))) inline void CodeMasks(const uint8_t* c, __m256& is0, __m256& is1) {
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
  is0 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()));
  is1 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_set1_epi32(1)));
}

// Per lane: `first` where the code is 0, `second` where it is 1, `none`
// elsewhere.
__attribute__((target("avx2"))) inline __m256 Pick(__m256 is0, __m256 is1, float first, float second, float none) {
  return _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(none), _mm256_set1_ps(second), is1), _mm256_set1_ps(first),
                          is0);
}
__attribute__((target("avx2"))) inline __m256d Pick(__m256d is0, __m256d is1, double first, double second,
                                                    double none) {
  return _mm256_blendv_pd(_mm256_blendv_pd(_mm256_set1_pd(none), _mm256_set1_pd(second), is1), _mm256_set1_pd(first),
                          is0);
}

// A running product of chances held as a mantissa in [1, 2) times a power of
// two: the kernels move the product's exponent into `exponent` now and then
// (the product a positive normal double), and its logarithm is taken once,
// at the end, by LogOfProduct.
inline void TakePowerOfTwo(double& product, int64_t& exponent) {
  uint64_t bits;
  std::memcpy(&bits, &product, sizeof bits);
  exponent += static_cast<int64_t>(bits >> 52) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  std::memcpy(&product, &bits, sizeof bits);
}
inline double LogOfProduct(double product, int64_t exponent) {
  return std::log(product) + static_cast<double>(exponent) * std::numbers::ln2;
}
