// The jump rate r: maximum likelihood under the program's HMM of locus
// ancestry, given q and the frequencies. The forward recursion is that of the
// scan (kernel, emission factors in single precision, both phase models of
// unphased data), with two populations, and returns the log-likelihood as the
// sum of the logarithms of the per-locus normalisers.
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/workers.h"
#include "fit/fit.h"
#include "fit/fit_lanes.h"

namespace {

// The normalisers of the loci are multiplied, and their product turned into
// its logarithm before it can leave the range of a double: one logarithm for
// many loci.
constexpr double kProductFloor = 1e-200;

void AddNormaliser(double c, double& product, double& ll) {
  product *= c;
  if (product < kProductFloor) {
    ll += std::log(product);
    product = 1.0;
  }
}

// The chance, per locus, that a copy keeps its ancestry from the locus
// before: exp(-r d); a negative distance cuts the chain.
std::vector<double> CarryOver(const FitData& d, double r) {
  std::vector<double> keep(static_cast<std::size_t>(d.numLoci), 0.0);
  for (int j = 1; j < d.numLoci; ++j) {
    const double dist = d.MapDistances[static_cast<std::size_t>(j)];
    keep[static_cast<std::size_t>(j)] = dist < 0 ? 0.0 : std::exp(-r * dist);
  }
  return keep;
}

// The emission factor of allele index a in a cluster, in single precision as
// the scan holds it; a missing allele explains nothing.
double Factor(const FitData& d, const std::vector<double>& P, int locus, int a) {
  if (a < 0) return 1.0;
  return static_cast<double>(
      static_cast<float>(P[static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(locus)] + a)]));
}

// The forward step of one phased copy to locus j, holding allele a: the
// chances x1, x2 of each cluster there with the allele, from a1, a2, the
// normalised chances at locus j - 1 (the proportions q1, q2 at the first).
void PhasedStep(const FitData& d, const FitModel& m, int j, int a, double q1, double q2,
                const std::vector<double>& keep, double a1, double a2, double& x1, double& x2) {
  double p1 = q1, p2 = q2;
  if (j > 0) {
    const double e = keep[static_cast<std::size_t>(j)];
    p1 = e * a1 + (1 - e) * q1;
    p2 = e * a2 + (1 - e) * q2;
  }
  x1 = p1 * Factor(d, m.P1, j, a);
  x2 = p2 * Factor(d, m.P2, j, a);
}

double PhasedCopy(const FitData& d, const FitModel& m, int i, int copy, const std::vector<double>& keep) {
  const double q1 = m.Q[static_cast<std::size_t>(i)], q2 = 1.0 - q1;
  const int* g = d.Genotypes.data() + FitGenoIndex(d, i, copy, 0);
  double ll = 0.0, product = 1.0, a1 = 0.0, a2 = 0.0;
  for (int j = 0; j < d.numLoci; ++j) {
    double x1, x2;
    PhasedStep(d, m, j, g[j], q1, q2, keep, a1, a2, x1, x2);
    const double c = x1 + x2;
    AddNormaliser(c, product, ll);
    a1 = x1 / c;
    a2 = x2 / c;
  }
  return ll + std::log(product);
}

// The prior of the pair of ancestries of an unphased individual at locus j
// given alpha, the forward values at locus j - 1: at the first locus the
// product of the proportions q; after it both copies move by the kernel,
// first copy 1, then copy 0, and the Markov-phase model exchanges the two
// copies' histories with weight 1 - phi.
void PairPrior(int j, const std::vector<double>& keep, const double q[2], const double alpha[2][2], bool independent,
               double phi, double prior[2][2]) {
  if (j == 0) {
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) prior[k][l] = q[k] * q[l];
    return;
  }
  const double e = keep[static_cast<std::size_t>(j)];
  double half[2][2], both[2][2];
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l) half[k][l] = e * alpha[k][l] + (1 - e) * q[l] * (alpha[k][0] + alpha[k][1]);
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l) both[k][l] = e * half[k][l] + (1 - e) * q[k] * (half[0][l] + half[1][l]);
  for (int k = 0; k < 2; ++k)
    for (int l = 0; l < 2; ++l) prior[k][l] = independent ? both[k][l] : phi * both[k][l] + (1 - phi) * both[l][k];
}

// The pair chain of unphased data: state (k, l) is the ancestry of the copy
// of the first listed allele and of the second.
double UnphasedPair(const FitData& d, const FitModel& m, int i, const std::vector<double>& keep) {
  const double q[2] = {m.Q[static_cast<std::size_t>(i)], 1.0 - m.Q[static_cast<std::size_t>(i)]};
  const bool independent = d.PhaseModel[static_cast<std::size_t>(i)] != 0;
  const int* g0 = d.Genotypes.data() + FitGenoIndex(d, i, 0, 0);
  const int* g1 = d.Genotypes.data() + FitGenoIndex(d, i, 1, 0);
  double alpha[2][2] = {{0, 0}, {0, 0}};
  double ll = 0.0, product = 1.0;
  for (int j = 0; j < d.numLoci; ++j) {
    const double phi = d.PhaseInfo[static_cast<std::size_t>(i) * d.numLoci + j];
    const double u[2] = {Factor(d, m.P1, j, g0[j]), Factor(d, m.P2, j, g0[j])};
    const double v[2] = {Factor(d, m.P1, j, g1[j]), Factor(d, m.P2, j, g1[j])};
    double prior[2][2];
    PairPrior(j, keep, q, alpha, independent, phi, prior);
    double c = 0.0, x[2][2];
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) {
        const double E = independent ? phi * u[k] * v[l] + (1 - phi) * v[k] * u[l] : u[k] * v[l];
        x[k][l] = prior[k][l] * E;
        c += x[k][l];
      }
    AddNormaliser(c, product, ll);
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) alpha[k][l] = x[k][l] / c;
  }
  return ll + std::log(product);
}

// The emission factors of every allele as the scan holds them (single
// precision), laid out by FitData::AlleleStart.
void RoundedFactors(const std::vector<double>& P, std::vector<double>& out) {
  out.resize(P.size());
  for (std::size_t k = 0; k < P.size(); ++k) out[k] = static_cast<double>(static_cast<float>(P[k]));
}

// The recursions of kLanes phased copies side by side (rows g[0..kLanes-1]
// with the q of their individuals): each lane runs the recursion of
// PhasedCopy on its own, so its result does not depend on the other lanes
// (one division per step serves both clusters where PhasedCopy divides
// twice, so the last bits may differ from it); the normalisers are
// multiplied over runs of kLociPerProduct loci before the product's power
// of two is taken out of it, its logarithm taken once at the end (every
// normaliser is at least the smallest frequency, about 1e-5, so the product
// of 48 stays above 1e-240). Sixteen
// independent chains keep the divisions in flight together; the vector
// forms do the same operations in the same order as the plain ones, so
// every form gives the same bits.
constexpr int kLanes = 16;
constexpr int kLociPerProduct = 48;

// The emission factors of the lanes' alleles at locus j as the scan holds
// them; a missing allele explains nothing.
template <class Row>
inline void LaneFactors(const int* start, const double* R1, const double* R2, const Row* const* g, int j, double* f1,
                        double* f2) {
  for (int k = 0; k < kLanes; ++k) {
    const int a = g[k][j];
    f1[k] = a < 0 ? 1.0 : R1[start[j] + a];
    f2[k] = a < 0 ? 1.0 : R2[start[j] + a];
  }
}

// The factors of both clusters for the lanes at locus j in vector form,
// lanes 4 h to 4 h + 3: chosen by the allele index where the locus has at
// most two alleles, else looked up (f1, f2 as LaneFactors fills them).
template <class Row>
struct WideFactors {
  const FitData& d;
  const double* R1;
  const double* R2;
  const Row* const* g;
  double f1[kLanes], f2[kLanes];
  double r1a = 1, r1b = 1, r2a = 1, r2b = 1;
  bool lookUp = false;
  __attribute__((target("avx2"))) void At(int j) {
    const int n = d.NumAlleles[static_cast<std::size_t>(j)], s = d.AlleleStart[static_cast<std::size_t>(j)];
    lookUp = n > 2;
    if (lookUp) {
      LaneFactors(d.AlleleStart.data(), R1, R2, g, j, f1, f2);
      return;
    }
    r1a = n >= 1 ? R1[s] : 1.0;
    r2a = n >= 1 ? R2[s] : 1.0;
    r1b = n == 2 ? R1[s + 1] : 1.0;
    r2b = n == 2 ? R2[s + 1] : 1.0;
  }
  __attribute__((target("avx2"))) void Get(int j, int h, __m256d& x1, __m256d& x2) const {
    if (lookUp) {
      x1 = _mm256_loadu_pd(f1 + 4 * h);
      x2 = _mm256_loadu_pd(f2 + 4 * h);
      return;
    }
    const __m256i a = _mm256_set_epi64x(g[4 * h + 3][j], g[4 * h + 2][j], g[4 * h + 1][j], g[4 * h][j]);
    const __m256d is0 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, _mm256_setzero_si256()));
    const __m256d is1 = _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, _mm256_set1_epi64x(1)));
    x1 = Pick(is0, is1, r1a, r1b, 1.0);
    x2 = Pick(is0, is1, r2a, r2b, 1.0);
  }
};

// The forward recursion: ll[k] gets each lane's log-likelihood; with
// `forward`, the normalised chances of both clusters at locus j go to
// forward[2 kLanes j + k] and forward[2 kLanes j + kLanes + k].
template <class Row>
void ForwardPlain(const FitData& d, const double* R1, const double* R2, const Row* const* g, const double* q,
                  const double* keep, double* forward, double* ll) {
  const int* start = d.AlleleStart.data();
  double a1[kLanes], a2[kLanes], product[kLanes], f1[kLanes], f2[kLanes];
  int64_t exponent[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    a1[k] = a2[k] = 0.0;
    product[k] = 1.0;
    exponent[k] = 0;
  }
  for (int j = 0; j < d.numLoci; ++j) {
    const double e = j > 0 ? keep[j] : 0.0;
    LaneFactors(start, R1, R2, g, j, f1, f2);
    for (int k = 0; k < kLanes; ++k) {
      const double q1 = q[k], q2 = 1.0 - q[k];
      const double p1 = j > 0 ? e * a1[k] + (1 - e) * q1 : q1;
      const double p2 = j > 0 ? e * a2[k] + (1 - e) * q2 : q2;
      const double x1 = p1 * f1[k], x2 = p2 * f2[k];
      const double c = x1 + x2, inverse = 1.0 / c;
      product[k] *= c;
      a1[k] = x1 * inverse;
      a2[k] = x2 * inverse;
    }
    if (forward != nullptr)
      for (int k = 0; k < kLanes; ++k) {
        forward[static_cast<std::size_t>(2 * kLanes) * j + k] = a1[k];
        forward[static_cast<std::size_t>(2 * kLanes) * j + kLanes + k] = a2[k];
      }
    if ((j + 1) % kLociPerProduct == 0)
      for (int k = 0; k < kLanes; ++k) TakePowerOfTwo(product[k], exponent[k]);
  }
  for (int k = 0; k < kLanes; ++k) ll[k] = LogOfProduct(product[k], exponent[k]);
}

template <class Row>
__attribute__((target("avx2"))) void ForwardWide(const FitData& d, const double* R1, const double* R2,
                                                 const Row* const* g, const double* q, const double* keep,
                                                 double* forward, double* ll) {
  constexpr int kHalves = kLanes / 4;
  __m256d a1[kHalves], a2[kHalves], product[kHalves], q1[kHalves], q2[kHalves];
  const __m256d one = _mm256_set1_pd(1.0);
  for (int h = 0; h < kHalves; ++h) {
    a1[h] = a2[h] = _mm256_setzero_pd();
    product[h] = one;
    q1[h] = _mm256_loadu_pd(q + 4 * h);
    q2[h] = _mm256_sub_pd(one, q1[h]);
  }
  double held[kLanes];
  int64_t exponent[kLanes] = {};
  WideFactors<Row> factors{d, R1, R2, g, {}, {}};
  for (int j = 0; j < d.numLoci; ++j) {
    factors.At(j);
    const __m256d e = _mm256_set1_pd(j > 0 ? keep[j] : 0.0), rest = _mm256_set1_pd(j > 0 ? 1 - keep[j] : 1.0);
    for (int h = 0; h < kHalves; ++h) {
      const __m256d p1 = j > 0 ? _mm256_add_pd(_mm256_mul_pd(e, a1[h]), _mm256_mul_pd(rest, q1[h])) : q1[h];
      const __m256d p2 = j > 0 ? _mm256_add_pd(_mm256_mul_pd(e, a2[h]), _mm256_mul_pd(rest, q2[h])) : q2[h];
      __m256d f1, f2;
      factors.Get(j, h, f1, f2);
      const __m256d x1 = _mm256_mul_pd(p1, f1), x2 = _mm256_mul_pd(p2, f2);
      const __m256d c = _mm256_add_pd(x1, x2), inverse = _mm256_div_pd(one, c);
      product[h] = _mm256_mul_pd(product[h], c);
      a1[h] = _mm256_mul_pd(x1, inverse);
      a2[h] = _mm256_mul_pd(x2, inverse);
      if (forward != nullptr) {
        _mm256_storeu_pd(forward + static_cast<std::size_t>(2 * kLanes) * j + 4 * h, a1[h]);
        _mm256_storeu_pd(forward + static_cast<std::size_t>(2 * kLanes) * j + kLanes + 4 * h, a2[h]);
      }
    }
    if ((j + 1) % kLociPerProduct == 0) {
      for (int h = 0; h < kHalves; ++h) _mm256_storeu_pd(held + 4 * h, product[h]);
      for (int k = 0; k < kLanes; ++k) TakePowerOfTwo(held[k], exponent[k]);
      for (int h = 0; h < kHalves; ++h) product[h] = _mm256_loadu_pd(held + 4 * h);
    }
  }
  for (int h = 0; h < kHalves; ++h) _mm256_storeu_pd(held + 4 * h, product[h]);
  for (int k = 0; k < kLanes; ++k) ll[k] = LogOfProduct(held[k], exponent[k]);
}

template <class Row>
void ForwardLanes(const FitData& d, const double* R1, const double* R2, const Row* const* g, const double* q,
                  const double* keep, double* forward, double* ll) {
  if (FitWideKernels())
    ForwardWide(d, R1, R2, g, q, keep, forward, ll);
  else
    ForwardPlain(d, R1, R2, g, q, keep, forward, ll);
}

// The backward recursion matching ForwardLanes, normalised per locus, for
// the posterior chance of cluster 1 of every lane at every locus: the first
// `held` lanes add their counts (times `weight`), at every locus in lane
// order, to c1[k] and c2[k], and their chances to sum[k].
struct Counts {
  double* const* c1;
  double* const* c2;
  int held;
  double weight;
  double* sum;
};

template <class Row>
inline void AddPosteriors(const int* start, const Row* const* g, int j, const double* post, const Counts& to) {
  for (int k = 0; k < to.held; ++k) {
    to.sum[k] += post[k];
    const int a = g[k][j];
    if (a >= 0) {
      to.c1[k][start[j] + a] += to.weight * post[k];
      to.c2[k][start[j] + a] += to.weight * (1.0 - post[k]);
    }
  }
}

template <class Row>
void BackwardPlain(const FitData& d, const double* R1, const double* R2, const Row* const* g, const double* q,
                   const double* keep, const double* forward, const Counts& to) {
  const int* start = d.AlleleStart.data();
  double b1[kLanes], b2[kLanes], post[kLanes], f1[kLanes], f2[kLanes];
  for (int k = 0; k < kLanes; ++k) b1[k] = b2[k] = 1.0;
  for (int k = 0; k < to.held; ++k) to.sum[k] = 0.0;
  for (int j = d.numLoci - 1; j >= 0; --j) {
    const double* f = forward + static_cast<std::size_t>(2 * kLanes) * j;
    for (int k = 0; k < kLanes; ++k) {
      const double x1 = f[k] * b1[k], x2 = f[kLanes + k] * b2[k];
      post[k] = x1 / (x1 + x2);
    }
    AddPosteriors(start, g, j, post, to);
    if (j == 0) break;
    const double e = keep[j];
    LaneFactors(start, R1, R2, g, j, f1, f2);
    for (int k = 0; k < kLanes; ++k) {
      const double y1 = f1[k] * b1[k], y2 = f2[k] * b2[k];
      const double jump = (1 - e) * (q[k] * y1 + (1.0 - q[k]) * y2);
      const double n1 = e * y1 + jump, n2 = e * y2 + jump, inverse = 1.0 / (n1 + n2);
      b1[k] = n1 * inverse;
      b2[k] = n2 * inverse;
    }
  }
}

template <class Row>
__attribute__((target("avx2"))) void BackwardWide(const FitData& d, const double* R1, const double* R2,
                                                  const Row* const* g, const double* q, const double* keep,
                                                  const double* forward, const Counts& to) {
  const int* start = d.AlleleStart.data();
  constexpr int kHalves = kLanes / 4;
  const __m256d one = _mm256_set1_pd(1.0);
  __m256d b1[kHalves], b2[kHalves], q1[kHalves], q2[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    b1[h] = b2[h] = one;
    q1[h] = _mm256_loadu_pd(q + 4 * h);
    q2[h] = _mm256_sub_pd(one, q1[h]);
  }
  for (int k = 0; k < to.held; ++k) to.sum[k] = 0.0;
  double post[kLanes];
  WideFactors<Row> factors{d, R1, R2, g, {}, {}};
  for (int j = d.numLoci - 1; j >= 0; --j) {
    const double* f = forward + static_cast<std::size_t>(2 * kLanes) * j;
    for (int h = 0; h < kHalves; ++h) {
      const __m256d x1 = _mm256_mul_pd(_mm256_loadu_pd(f + 4 * h), b1[h]);
      const __m256d x2 = _mm256_mul_pd(_mm256_loadu_pd(f + kLanes + 4 * h), b2[h]);
      _mm256_storeu_pd(post + 4 * h, _mm256_div_pd(x1, _mm256_add_pd(x1, x2)));
    }
    AddPosteriors(start, g, j, post, to);
    if (j == 0) break;
    const __m256d e = _mm256_set1_pd(keep[j]), rest = _mm256_set1_pd(1 - keep[j]);
    factors.At(j);
    for (int h = 0; h < kHalves; ++h) {
      __m256d f1, f2;
      factors.Get(j, h, f1, f2);
      const __m256d y1 = _mm256_mul_pd(f1, b1[h]), y2 = _mm256_mul_pd(f2, b2[h]);
      const __m256d jump = _mm256_mul_pd(rest, _mm256_add_pd(_mm256_mul_pd(q1[h], y1), _mm256_mul_pd(q2[h], y2)));
      const __m256d n1 = _mm256_add_pd(_mm256_mul_pd(e, y1), jump), n2 = _mm256_add_pd(_mm256_mul_pd(e, y2), jump);
      const __m256d inverse = _mm256_div_pd(one, _mm256_add_pd(n1, n2));
      b1[h] = _mm256_mul_pd(n1, inverse);
      b2[h] = _mm256_mul_pd(n2, inverse);
    }
  }
}

template <class Row>
void BackwardLanes(const FitData& d, const double* R1, const double* R2, const Row* const* g, const double* q,
                   const double* keep, const double* forward, const Counts& to) {
  if (FitWideKernels())
    BackwardWide(d, R1, R2, g, q, keep, forward, to);
  else
    BackwardPlain(d, R1, R2, g, q, keep, forward, to);
}

template <class Row>
void PhasedCopies(const FitData& d, const double* R1, const double* R2, const Row* const* g, const double* q,
                  const std::vector<double>& keep, double* ll) {
  ForwardLanes(d, R1, R2, g, q, keep.data(), nullptr, ll);
}

double IndividualWithKeep(const FitData& d, const FitModel& m, int i, const std::vector<double>& keep) {
  if (!d.phased) return UnphasedPair(d, m, i, keep);
  double ll = 0.0;
  for (int c = 0; c < d.lines; ++c) ll += PhasedCopy(d, m, i, c, keep);
  return ll;
}

}  // namespace

void CompactGenotypes(FitData& d) {
  d.ByteGenotypes.clear();
  for (int n : d.NumAlleles)
    if (n > 127) return;
  d.ByteGenotypes.resize(d.Genotypes.size());
  for (std::size_t k = 0; k < d.Genotypes.size(); ++k)
    d.ByteGenotypes[k] = static_cast<int8_t>(d.Genotypes[k] < 0 ? -1 : d.Genotypes[k]);
}

double IndividualHmmLogLikelihood(const FitData& d, const FitModel& m, int i, double r) {
  return IndividualWithKeep(d, m, i, CarryOver(d, r));
}

double HmmLogLikelihood(const FitData& d, const FitModel& m, double r, WorkerPool* pool) {
  const std::vector<double> keep = CarryOver(d, r);
  std::vector<double> each(static_cast<std::size_t>(d.numInds), 0.0);
  // Individuals in blocks of a fixed size; the total is summed in
  // individual order whatever the number of threads.
  constexpr int kBlock = 16;
  const int blocks = (d.numInds + kBlock - 1) / kBlock;
  std::atomic<int> next{0};
  std::vector<double> R1, R2;
  if (d.phased) {
    RoundedFactors(m.P1, R1);
    RoundedFactors(m.P2, R2);
  }
  auto body = [&](int) {
    for (int b = next++; b < blocks; b = next++) {
      const int i0 = b * kBlock, i1 = std::min(d.numInds, (b + 1) * kBlock);
      if (!d.phased) {
        for (int i = i0; i < i1; ++i)
          if (m.Q[static_cast<std::size_t>(i)] > 0.0 && m.Q[static_cast<std::size_t>(i)] < 1.0)
            each[static_cast<std::size_t>(i)] = IndividualWithKeep(d, m, i, keep);
        continue;
      }
      // Phased copies kLanes at a time, from the rows of single bytes where
      // the data have them; a short last group repeats its last copy in the
      // spare lanes, whose results are dropped.
      auto phased = [&](const auto* genotypes) {
        decltype(genotypes) rows[kLanes];
        double q[kLanes], ll[kLanes];
        int owner[kLanes], held = 0;
        auto flush = [&]() {
          for (int k = held; k < kLanes; ++k) {
            rows[k] = rows[held - 1];
            q[k] = q[held - 1];
          }
          PhasedCopies(d, R1.data(), R2.data(), rows, q, keep, ll);
          for (int k = 0; k < held; ++k) each[static_cast<std::size_t>(owner[k])] += ll[k];
          held = 0;
        };
        for (int i = i0; i < i1; ++i) {
          const double qi = m.Q[static_cast<std::size_t>(i)];
          if (!(qi > 0.0 && qi < 1.0)) continue;
          for (int c = 0; c < d.lines; ++c) {
            rows[held] = genotypes + FitGenoIndex(d, i, c, 0);
            q[held] = qi;
            owner[held] = i;
            if (++held == kLanes) flush();
          }
        }
        if (held > 0) flush();
      };
      if (d.ByteGenotypes.empty())
        phased(d.Genotypes.data());
      else
        phased(d.ByteGenotypes.data());
    }
  };
  if (pool == nullptr || pool->Inline()) {
    body(0);
  } else {
    pool->Start(body);
    body(0);
    pool->Wait();
  }
  double total = 0.0;
  for (double x : each) total += x;
  return total;
}

RateResult EstimateRate(const FitData& d, const FitModel& m, WorkerPool* pool, double rMin, double rMax) {
  RateResult out;
  bool anyDistance = false;
  for (int j = 1; j < d.numLoci; ++j) anyDistance = anyDistance || d.MapDistances[static_cast<std::size_t>(j)] > 0;
  if (!anyDistance) {
    out.identifiable = false;
    out.r = 1.0;
    out.logLikelihood = HmmLogLikelihood(d, m, out.r, pool);
    out.passes = 1;
    return out;
  }
  // Brent's minimisation of -log-likelihood on x = log r.
  auto f = [&](double x) {
    ++out.passes;
    return -HmmLogLikelihood(d, m, std::exp(x), pool);
  };
  const double golden = 0.3819660112501051;
  const double tolerance = 1e-3;  // on log r: r to about 0.1 %
  double a = std::log(rMin), b = std::log(rMax);
  double x = a + golden * (b - a), w = x, v = x;
  double fx = f(x), fw = fx, fv = fx;
  double step = 0.0, last = 0.0;
  for (int iteration = 0; iteration < 60; ++iteration) {
    const double mid = 0.5 * (a + b);
    const double tol1 = tolerance * 0.5 + 1e-10 * std::fabs(x), tol2 = 2 * tol1;
    if (std::fabs(x - mid) <= tol2 - 0.5 * (b - a)) break;
    bool parabola = false;
    if (std::fabs(last) > tol1) {
      double rr = (x - w) * (fx - fv), qq = (x - v) * (fx - fw);
      double pp = (x - v) * qq - (x - w) * rr;
      qq = 2 * (qq - rr);
      if (qq > 0) pp = -pp;
      qq = std::fabs(qq);
      if (std::fabs(pp) < std::fabs(0.5 * qq * last) && pp > qq * (a - x) && pp < qq * (b - x)) {
        last = step;
        step = pp / qq;
        const double u = x + step;
        if (u - a < tol2 || b - u < tol2) step = x < mid ? tol1 : -tol1;
        parabola = true;
      }
    }
    if (!parabola) {
      last = (x < mid ? b : a) - x;
      step = golden * last;
    }
    const double u = std::fabs(step) >= tol1 ? x + step : x + (step > 0 ? tol1 : -tol1);
    const double fu = f(u);
    if (fu <= fx) {
      (u < x ? b : a) = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      (u < x ? a : b) = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  out.r = std::exp(x);
  out.logLikelihood = -fx;
  // The interval from the curvature in log r: 1.96 standard errors.
  const double h = 0.05;
  const double curvature = (f(x + h) - 2 * fx + f(x - h)) / (h * h);
  if (curvature > 0) {
    const double se = 1.0 / std::sqrt(curvature);
    out.low = std::exp(x - 1.96 * se);
    out.high = std::exp(x + 1.96 * se);
  }
  return out;
}

namespace {

// The posterior chance, per locus, that a phased copy's ancestry is cluster
// 1, by the scan's forward recursion and the matching backward one, each
// normalised per locus; adds the chances over the loci to `sum`.
double CopyPosteriorSum(const FitData& d, const FitModel& m, int i, int copy, const std::vector<double>& keep,
                        std::vector<double>& forward) {
  const double q1 = m.Q[static_cast<std::size_t>(i)], q2 = 1.0 - q1;
  const int* g = d.Genotypes.data() + FitGenoIndex(d, i, copy, 0);
  const int L = d.numLoci;
  forward.resize(static_cast<std::size_t>(2) * L);
  double a1 = 0.0, a2 = 0.0;
  for (int j = 0; j < L; ++j) {
    double x1, x2;
    PhasedStep(d, m, j, g[j], q1, q2, keep, a1, a2, x1, x2);
    const double c = x1 + x2;
    a1 = x1 / c;
    a2 = x2 / c;
    forward[static_cast<std::size_t>(2) * j] = a1;
    forward[static_cast<std::size_t>(2) * j + 1] = a2;
  }
  // Backward: b1, b2 the chance of the loci after j given each ancestry at
  // j, up to a factor per locus.
  double b1 = 1.0, b2 = 1.0, sum = 0.0;
  for (int j = L - 1; j >= 0; --j) {
    const double f1 = forward[static_cast<std::size_t>(2) * j] * b1;
    const double f2 = forward[static_cast<std::size_t>(2) * j + 1] * b2;
    sum += f1 / (f1 + f2);
    if (j == 0) break;
    const double y1 = Factor(d, m.P1, j, g[j]) * b1, y2 = Factor(d, m.P2, j, g[j]) * b2;
    const double e = keep[static_cast<std::size_t>(j)];
    const double jump = (1 - e) * (q1 * y1 + q2 * y2);
    const double n1 = e * y1 + jump, n2 = e * y2 + jump;
    b1 = n1 / (n1 + n2);
    b2 = n2 / (n1 + n2);
  }
  return sum;
}

}  // namespace

double PosteriorAncestryShare(const FitData& d, const FitModel& m, int i, double r) {
  const std::vector<double> keep = CarryOver(d, r);
  std::vector<double> forward;
  double sum = 0.0;
  for (int c = 0; c < d.lines; ++c) sum += CopyPosteriorSum(d, m, i, c, keep, forward);
  return sum / (static_cast<double>(d.lines) * d.numLoci);
}

namespace {

// The forward and backward recursions of the pair chain of an unphased
// individual (state (k, l): the ancestry of the copy of the first listed
// allele and of the second), for either phase model: adds each allele's
// posterior chance of cluster 1 to c1 and of the other cluster to c2 (times
// FitData::admixedWeight), and
// returns the sum over the loci of the expected copies from cluster 1;
// `ll` gets the individual's log-likelihood.
double PairPosteriorCounts(const FitData& d, const FitModel& m, int i, const std::vector<double>& keep,
                           std::vector<double>& forward, double* c1, double* c2, double& ll) {
  const double weight = d.admixedWeight;
  const double q[2] = {m.Q[static_cast<std::size_t>(i)], 1.0 - m.Q[static_cast<std::size_t>(i)]};
  const bool independent = d.PhaseModel[static_cast<std::size_t>(i)] != 0;
  const int* g0 = d.Genotypes.data() + FitGenoIndex(d, i, 0, 0);
  const int* g1 = d.Genotypes.data() + FitGenoIndex(d, i, 1, 0);
  const double* phase = d.PhaseInfo.data() + static_cast<std::size_t>(i) * d.numLoci;
  const int* start = d.AlleleStart.data();
  const int L = d.numLoci;
  forward.resize(static_cast<std::size_t>(4) * L);
  // The emission of state (k, l) at locus j.
  auto emission = [&](int j, double E[2][2]) {
    const double u[2] = {Factor(d, m.P1, j, g0[j]), Factor(d, m.P2, j, g0[j])};
    const double v[2] = {Factor(d, m.P1, j, g1[j]), Factor(d, m.P2, j, g1[j])};
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l)
        E[k][l] = independent ? phase[j] * u[k] * v[l] + (1 - phase[j]) * v[k] * u[l] : u[k] * v[l];
  };
  double alpha[2][2] = {{0, 0}, {0, 0}};
  double product = 1.0;
  ll = 0.0;
  for (int j = 0; j < L; ++j) {
    double prior[2][2];
    PairPrior(j, keep, q, alpha, independent, phase[j], prior);
    double E[2][2];
    emission(j, E);
    double c = 0.0, x[2][2];
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) {
        x[k][l] = prior[k][l] * E[k][l];
        c += x[k][l];
      }
    AddNormaliser(c, product, ll);
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) {
        alpha[k][l] = x[k][l] / c;
        forward[static_cast<std::size_t>(4) * j + 2 * k + l] = alpha[k][l];
      }
  }
  ll += std::log(product);
  // Backward: beta[k][l], the chance of the loci after j given state (k, l)
  // at j, up to a factor per locus; the transposes of the forward steps in
  // the reverse order.
  double beta[2][2] = {{1, 1}, {1, 1}}, sum = 0.0;
  for (int j = L - 1; j >= 0; --j) {
    double E[2][2];
    emission(j, E);
    double post[2][2], total = 0.0;
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) {
        post[k][l] = forward[static_cast<std::size_t>(4) * j + 2 * k + l] * beta[k][l];
        total += post[k][l];
      }
    double first = 0.0, second = 0.0;  // chance that each listed allele's copy is from cluster 1
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) {
        const double p = post[k][l] / total;
        // Independent phase: the first allele lies on copy k with chance
        // phi u[k] v[l] / E[k][l], else on copy l.
        double straight = 1.0;
        if (independent && E[k][l] > 0.0) {
          const double u = Factor(d, k == 0 ? m.P1 : m.P2, j, g0[j]), v = Factor(d, l == 0 ? m.P1 : m.P2, j, g1[j]);
          straight = phase[j] * u * v / E[k][l];
        }
        first += p * (straight * (k == 0) + (1 - straight) * (l == 0));
        second += p * (straight * (l == 0) + (1 - straight) * (k == 0));
      }
    sum += first + second;
    if (g0[j] >= 0) {
      c1[start[j] + g0[j]] += weight * first;
      c2[start[j] + g0[j]] += weight * (1.0 - first);
    }
    if (g1[j] >= 0) {
      c1[start[j] + g1[j]] += weight * second;
      c2[start[j] + g1[j]] += weight * (1.0 - second);
    }
    if (j == 0) break;
    double y[2][2], z[2][2], w[2][2];
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) y[k][l] = E[k][l] * beta[k][l];
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) z[k][l] = independent ? y[k][l] : phase[j] * y[k][l] + (1 - phase[j]) * y[l][k];
    const double e = keep[static_cast<std::size_t>(j)];
    // Copy 0 moved last in the forward step, so it comes first here.
    for (int l = 0; l < 2; ++l) {
      const double jump = (1 - e) * (q[0] * z[0][l] + q[1] * z[1][l]);
      for (int k = 0; k < 2; ++k) w[k][l] = e * z[k][l] + jump;
    }
    double norm = 0.0;
    for (int k = 0; k < 2; ++k) {
      const double jump = (1 - e) * (q[0] * w[k][0] + q[1] * w[k][1]);
      for (int l = 0; l < 2; ++l) {
        beta[k][l] = e * w[k][l] + jump;
        norm += beta[k][l];
      }
    }
    for (int k = 0; k < 2; ++k)
      for (int l = 0; l < 2; ++l) beta[k][l] /= norm;
  }
  return sum;
}

// The forward and backward recursions of kLanes phased copies side by side
// (rows g[0..kLanes-1] with the q of their individuals), each lane on its
// own: the forward recursion of PhasedCopy, then the matching backward one,
// each normalised per locus, for the posterior chance of cluster 1 at every
// locus. The first `held` lanes add their counts (times
// FitData::admixedWeight), at every locus in lane order, to c1[k] and
// c2[k], and their sums of the chances to sum[k]; ll[k] gets each lane's
// log-likelihood (its normalisers multiplied over runs of kLociPerProduct
// loci).
template <class Row>
void PhasedPosteriorCounts(const FitData& d, const double* R1, const double* R2, const Row* const* g, const double* q,
                           const std::vector<double>& keep, std::vector<double>& forward, double* const* c1,
                           double* const* c2, int held, double* sum, double* ll) {
  forward.resize(static_cast<std::size_t>(2 * kLanes) * d.numLoci);
  ForwardLanes(d, R1, R2, g, q, keep.data(), forward.data(), ll);
  BackwardLanes(d, R1, R2, g, q, keep.data(), forward.data(), Counts{c1, c2, held, d.admixedWeight, sum});
}

// Individuals are cut into at most this many chunks, each with its own
// expected allele counts, summed in chunk order: the cut depends on the
// number of individuals alone, so the sums do not depend on the threads.
constexpr int kLinkageChunks = 32;

// One EM cycle of the linkage model from m to out; returns the
// log-likelihood of m (individuals of q = 0 or 1 left out, as they add the
// same for every model of theirs).
double LinkageCycle(const FitData& d, const FitModel& m, FitModel& out, const std::vector<double>& keep,
                    WorkerPool* pool) {
  const int N = d.numInds;
  const std::size_t A = static_cast<std::size_t>(d.totalAlleles);
  const int size = std::max(1, (N + kLinkageChunks - 1) / kLinkageChunks);
  const int chunks = (N + size - 1) / size;
  std::vector<double> counts(static_cast<std::size_t>(chunks) * 2 * A, 0.0);
  std::vector<double> each(static_cast<std::size_t>(N), 0.0);
  out.Q = m.Q;
  std::vector<double> R1, R2;
  RoundedFactors(m.P1, R1);
  RoundedFactors(m.P2, R2);
  std::vector<double> shares(static_cast<std::size_t>(N), 0.0);
  std::atomic<int> next{0};
  auto body = [&](int) {
    std::vector<double> forward, scratch;
    for (int b = next++; b < chunks; b = next++) {
      double* c1 = counts.data() + static_cast<std::size_t>(b) * 2 * A;
      double* c2 = c1 + A;
      auto chunk = [&](const auto* genotypes) {
        // Phased copies of admixed individuals go kLanes at a time, in
        // individual and copy order, from the rows of single bytes where the
        // data have them; the group is run before anything else adds to the
        // counts, so they are added in that order.
        decltype(genotypes) rows[kLanes];
        double laneQ[kLanes], laneSum[kLanes], laneLl[kLanes];
        double *to1[kLanes], *to2[kLanes];
        int owner[kLanes], held = 0;
        auto flush = [&]() {
          if (held == 0) return;
          for (int k = held; k < kLanes; ++k) {
            rows[k] = rows[held - 1];
            laneQ[k] = laneQ[held - 1];
          }
          PhasedPosteriorCounts(d, R1.data(), R2.data(), rows, laneQ, keep, forward, to1, to2, held, laneSum, laneLl);
          for (int k = 0; k < held; ++k) {
            shares[static_cast<std::size_t>(owner[k])] += laneSum[k];
            each[static_cast<std::size_t>(owner[k])] += laneLl[k];
          }
          held = 0;
        };
        if (d.referenceFrequencies) scratch.assign(2 * A, 0.0);
        for (int i = b * size; i < std::min(N, (b + 1) * size); ++i) {
          const std::size_t at = static_cast<std::size_t>(i);
          const double q = m.Q[at];
          if (d.phased && q > 0.0 && q < 1.0) {
            const bool dropped = d.referenceFrequencies && !d.Fixed[at];
            for (int copy = 0; copy < d.lines; ++copy) {
              rows[held] = genotypes + FitGenoIndex(d, i, copy, 0);
              laneQ[held] = q;
              owner[held] = i;
              to1[held] = dropped ? scratch.data() : c1;
              to2[held] = dropped ? scratch.data() + A : c2;
              if (++held == kLanes) flush();
            }
            continue;
          }
          flush();
          if (q <= 0.0 || q >= 1.0) {
            // One ancestry for every copy: its alleles count for that cluster
            // (fully for a reference individual).
            double* c = q >= 1.0 ? c1 : c2;
            const double one = d.Fixed[at] ? 1.0 : d.admixedWeight;
            for (int copy = 0; copy < d.lines; ++copy) {
              const int* g = d.Genotypes.data() + FitGenoIndex(d, i, copy, 0);
              for (int j = 0; j < d.numLoci; ++j)
                if (g[j] >= 0) c[d.AlleleStart[static_cast<std::size_t>(j)] + g[j]] += one;
            }
            continue;
          }
          double sum = 0.0, ll = 0.0;
          // With frequencies from the references alone, the admixed copies'
          // counts go to a scratch table and are dropped.
          double* t1 = c1;
          double* t2 = c2;
          if (d.referenceFrequencies && !d.Fixed[at]) {
            scratch.resize(2 * A);
            t1 = scratch.data();
            t2 = t1 + A;
          }
          sum = PairPosteriorCounts(d, m, i, keep, forward, t1, t2, ll);
          each[at] = ll;
          shares[at] = sum;
        }
        flush();
      };
      if (d.ByteGenotypes.empty())
        chunk(d.Genotypes.data());
      else
        chunk(d.ByteGenotypes.data());
    }
  };
  if (pool == nullptr || pool->Inline()) {
    body(0);
  } else {
    pool->Start(body);
    body(0);
    pool->Wait();
  }
  for (int i = 0; i < N; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (!d.Fixed[at] && d.Observed[at] > 0 && m.Q[at] > 0.0 && m.Q[at] < 1.0)
      out.Q[at] = shares[at] / (static_cast<double>(d.lines) * d.numLoci);
  }
  std::vector<double> total1(A, 0.0), total2(A, 0.0);
  for (int b = 0; b < chunks; ++b) {
    const double* c1 = counts.data() + static_cast<std::size_t>(b) * 2 * A;
    const double* c2 = c1 + A;
    for (std::size_t k = 0; k < A; ++k) {
      total1[k] += c1[k];
      total2[k] += c2[k];
    }
  }
  out.P1 = m.P1;
  out.P2 = m.P2;
  for (int j = 0; j < d.numLoci; ++j) {
    const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(j)]);
    const int n = d.NumAlleles[static_cast<std::size_t>(j)];
    if (n == 0) continue;
    FrequenciesFromCounts(&total1[at], &m.P1[at], &out.P1[at], n);
    FrequenciesFromCounts(&total2[at], &m.P2[at], &out.P2[at], n);
  }
  double ll = 0.0;
  for (double x : each) ll += x;
  return ll;
}

}  // namespace

LinkageResult FitLinkageModel(const FitData& d, FitModel& m, double r, int cycles, double tolerance, WorkerPool* pool) {
  LinkageResult result;
  const std::vector<double> keep = CarryOver(d, r);
  FitModel next;
  double previous = -std::numeric_limits<double>::infinity();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const double ll = LinkageCycle(d, m, next, keep, pool);
    result.logLikelihood = ll;
    if (ll - previous < tolerance) break;
    previous = ll;
    m = next;
    ++result.cycles;
  }
  return result;
}
