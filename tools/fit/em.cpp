// The frequency model: every allele copy draws its ancestry from (q, 1 - q)
// and its allele from that cluster's frequencies. Fitted by sweeps of block
// Newton steps (q per individual, frequencies per locus), accelerated by
// squared extrapolation; the plain EM pass gives the start.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>

#include "engine/workers.h"
#include "fit/fit.h"

namespace {

// The loci are cut into at most this many blocks for the threads; the cut
// depends on the number of loci alone, so every sum has the same order for
// any number of threads.
constexpr int kLocusBlocks = 64;

// A product of copy likelihoods is turned into its logarithm before it can
// leave the range of a double.
constexpr double kProductFloor = 1e-200;

void ParallelFor(WorkerPool* pool, int count, const std::function<void(int)>& task) {
  if (pool == nullptr || pool->Inline() || count < 2) {
    for (int t = 0; t < count; ++t) task(t);
    return;
  }
  // Memory that runs out on a worker ends the fit on the calling thread.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto body = [&](int) {
    for (int t = next++; t < count && !failed; t = next++) try {
        task(t);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
  };
  pool->Start(body);
  body(0);
  pool->Wait();
  if (failed) throw std::bad_alloc();
}

int BlockSize(int loci) { return std::max(1, (loci + kLocusBlocks - 1) / kLocusBlocks); }

}  // namespace

void FrequenciesFromCounts(const double* counts, const double* previous, double* out, int alleles) {
  if (alleles == 1) {
    out[0] = 1.0;
    return;
  }
  double total = 0.0;
  for (int a = 0; a < alleles; ++a) total += counts[a];
  const double floor = FrequencyFloor(alleles);
  const double scale = 1.0 - alleles * floor;
  for (int a = 0; a < alleles; ++a) {
    const double p = total > 0.0 ? counts[a] / total : previous[a];
    out[a] = floor + scale * p;
  }
}

namespace {

// A point of the extrapolation taken back into the model's space: q in
// [0, 1] (the fixed ones as fixed), frequencies at least the floor and
// summing to 1.
void Project(const FitData& d, FitModel& m) {
  for (int i = 0; i < d.numInds; ++i) {
    double& q = m.Q[static_cast<std::size_t>(i)];
    if (d.Fixed[static_cast<std::size_t>(i)])
      q = d.FixedQ[static_cast<std::size_t>(i)];
    else
      q = std::isfinite(q) ? std::min(1.0, std::max(0.0, q)) : 0.5;
  }
  for (int l = 0; l < d.numLoci; ++l) {
    const int n = d.NumAlleles[static_cast<std::size_t>(l)];
    const double floor = FrequencyFloor(n);
    for (std::vector<double>* P : {&m.P1, &m.P2}) {
      double* p = P->data() + d.AlleleStart[static_cast<std::size_t>(l)];
      double total = 0.0;
      for (int a = 0; a < n; ++a) {
        p[a] = std::isfinite(p[a]) ? std::min(1.0, std::max(floor, p[a])) : floor;
        total += p[a];
      }
      for (int a = 0; a < n; ++a) p[a] /= total;
    }
  }
}

// The model seen as one vector: out = a + s * (b - c) style updates.
template <class Op>
void Combine(FitModel& out, const FitModel& a, const FitModel& b, const FitModel& c, Op op) {
  for (std::size_t k = 0; k < out.Q.size(); ++k) out.Q[k] = op(a.Q[k], b.Q[k], c.Q[k]);
  for (std::size_t k = 0; k < out.P1.size(); ++k) out.P1[k] = op(a.P1[k], b.P1[k], c.P1[k]);
  for (std::size_t k = 0; k < out.P2.size(); ++k) out.P2[k] = op(a.P2[k], b.P2[k], c.P2[k]);
}

// Squared length of b - a, and of c - 2b + a, over the whole vector.
void StepLengths(const FitModel& a, const FitModel& b, const FitModel& c, double& first, double& second) {
  first = second = 0.0;
  auto add = [&](const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z) {
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double r = y[k] - x[k];
      const double v = z[k] - 2 * y[k] + x[k];
      first += r * r;
      second += v * v;
    }
  };
  add(a.Q, b.Q, c.Q);
  add(a.P1, b.P1, c.P1);
  add(a.P2, b.P2, c.P2);
}

}  // namespace

double FrequencyFloor(int alleles) { return std::min(1e-5, 0.1 / std::max(alleles, 1)); }

void MarkReferences(FitData& d, bool usePopulations, int& ones, int& twos) {
  ones = twos = 0;
  d.Fixed.assign(static_cast<std::size_t>(d.numInds), 0);
  d.FixedQ.assign(static_cast<std::size_t>(d.numInds), 0.0);
  if (!usePopulations) return;
  for (int i = 0; i < d.numInds; ++i) {
    const int code = d.Population[static_cast<std::size_t>(i)];
    // The converter reads code 1 as no ancestry from cluster 1 and code 2 as
    // all ancestry from it.
    if (code == 1 || code == 2) {
      d.Fixed[static_cast<std::size_t>(i)] = 1;
      d.FixedQ[static_cast<std::size_t>(i)] = code == 2 ? 1.0 : 0.0;
      (code == 2 ? twos : ones)++;
    }
  }
}

// A start for a fit without references: the scores of the individuals on
// the first principal axis of their allele counts (first allele of each
// locus, centred per locus), found by power iteration from a fixed vector,
// mapped onto [0.1, 0.9]. The expected counts are linear in q, so the axis
// orders the individuals by ancestry.
std::vector<double> PrincipalStart(const FitData& d) {
  const int N = d.numInds, L = d.numLoci;
  std::vector<double> mean(static_cast<std::size_t>(L), 0.0);
  for (int l = 0; l < L; ++l) {
    double sum = 0;
    for (int i = 0; i < N; ++i)
      for (int c = 0; c < d.lines; ++c) sum += d.Genotypes[FitGenoIndex(d, i, c, l)] == 0 ? 1 : 0;
    const int seen = d.ObservedAtLocus[static_cast<std::size_t>(l)];
    mean[static_cast<std::size_t>(l)] = seen > 0 ? sum / seen : 0.0;
  }
  // Centred count of individual i at locus l; a missing copy counts as the
  // locus mean.
  auto value = [&](int i, int l) {
    double x = 0;
    for (int c = 0; c < d.lines; ++c) {
      const int g = d.Genotypes[FitGenoIndex(d, i, c, l)];
      x += g < 0 ? 0.0 : (g == 0 ? 1.0 : 0.0) - mean[static_cast<std::size_t>(l)];
    }
    return x;
  };
  std::vector<double> u(static_cast<std::size_t>(N)), v(static_cast<std::size_t>(L));
  for (int i = 0; i < N; ++i) u[static_cast<std::size_t>(i)] = std::fmod(0.6180339887498949 * (i + 1), 1.0) - 0.5;
  for (int iteration = 0; iteration < 20; ++iteration) {
    std::fill(v.begin(), v.end(), 0.0);
    for (int i = 0; i < N; ++i)
      for (int l = 0; l < L; ++l) v[static_cast<std::size_t>(l)] += value(i, l) * u[static_cast<std::size_t>(i)];
    double norm = 0;
    for (int i = 0; i < N; ++i) {
      double x = 0;
      for (int l = 0; l < L; ++l) x += value(i, l) * v[static_cast<std::size_t>(l)];
      u[static_cast<std::size_t>(i)] = x;
      norm += x * x;
    }
    norm = std::sqrt(norm);
    if (!(norm > 0)) break;
    for (double& x : u) x /= norm;
  }
  const double low = *std::min_element(u.begin(), u.end()), high = *std::max_element(u.begin(), u.end());
  std::vector<double> q(static_cast<std::size_t>(N), 0.5);
  if (high > low)
    for (int i = 0; i < N; ++i)
      q[static_cast<std::size_t>(i)] = 0.1 + 0.8 * (u[static_cast<std::size_t>(i)] - low) / (high - low);
  return q;
}

void StartModel(const FitData& d, FitModel& m, bool supervised) {
  bool anyFree = false;
  for (int8_t fixed : d.Fixed) anyFree = anyFree || !fixed;
  if (!supervised && anyFree)
    m.Q = PrincipalStart(d);
  else
    m.Q.assign(static_cast<std::size_t>(d.numInds), 0.5);
  for (int i = 0; i < d.numInds; ++i)
    if (d.Fixed[static_cast<std::size_t>(i)]) m.Q[static_cast<std::size_t>(i)] = d.FixedQ[static_cast<std::size_t>(i)];
  // Uniform frequencies make the first E-step give every copy the weight q
  // of its individual: the frequencies then follow from the counts.
  m.P1.assign(static_cast<std::size_t>(d.totalAlleles), 0.0);
  m.P2.assign(static_cast<std::size_t>(d.totalAlleles), 0.0);
  for (int l = 0; l < d.numLoci; ++l) {
    const int n = d.NumAlleles[static_cast<std::size_t>(l)];
    for (int a = 0; a < n; ++a) {
      m.P1[static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a)] = 1.0 / n;
      m.P2[static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)] + a)] = 1.0 / n;
    }
  }
  FitModel next;
  EmPass(d, m, next, nullptr);
  m.P1 = next.P1;
  m.P2 = next.P2;
}

double EmPass(const FitData& d, const FitModel& m, FitModel& out, WorkerPool* pool) {
  const int N = d.numInds, L = d.numLoci;
  const int size = BlockSize(L);
  const int blocks = (L + size - 1) / size;
  out.Q.assign(static_cast<std::size_t>(N), 0.0);
  out.P1.assign(m.P1.size(), 0.0);
  out.P2.assign(m.P2.size(), 0.0);
  // Per block and individual: the expected copies from cluster 1, and the
  // log-likelihood of its copies.
  std::vector<double> weight(static_cast<std::size_t>(blocks) * N), logLik(static_cast<std::size_t>(blocks) * N);

  ParallelFor(pool, blocks, [&](int b) {
    const int l0 = b * size, l1 = std::min(L, l0 + size);
    const double* P1 = m.P1.data();
    const double* P2 = m.P2.data();
    const int* start = d.AlleleStart.data();
    // The expected allele counts of the block's loci, held by the task alone
    // so that no two threads write to the same memory.
    const int first = start[l0];
    const int end = l1 < L ? start[l1] : d.totalAlleles;
    std::vector<double> count1(static_cast<std::size_t>(end - first), 0.0), count2(count1.size(), 0.0);
    for (int i = 0; i < N; ++i) {
      const double q = m.Q[static_cast<std::size_t>(i)];
      const double q2 = 1.0 - q;
      const double counted = d.referenceFrequencies && !d.Fixed[static_cast<std::size_t>(i)] ? 0.0 : 1.0;
      double w = 0.0, ll = 0.0, product = 1.0;
      for (int c = 0; c < d.lines; ++c) {
        const int* g = d.Genotypes.data() + FitGenoIndex(d, i, c, 0);
        for (int l = l0; l < l1; ++l) {
          const int a = g[l];
          if (a < 0) continue;
          const int at = start[l] + a;
          const double x1 = q * P1[at], x2 = q2 * P2[at];
          const double mix = x1 + x2;
          const double inverse = 1.0 / mix;
          const double w1 = x1 * inverse;
          count1[static_cast<std::size_t>(at - first)] += counted * w1;
          count2[static_cast<std::size_t>(at - first)] += counted * (x2 * inverse);
          w += w1;
          product *= mix;
          if (product < kProductFloor) {
            ll += std::log(product);
            product = 1.0;
          }
        }
      }
      ll += std::log(product);
      weight[static_cast<std::size_t>(b) * N + i] = w;
      logLik[static_cast<std::size_t>(b) * N + i] = ll;
    }
    for (int l = l0; l < l1; ++l) {
      const int n = d.NumAlleles[static_cast<std::size_t>(l)];
      const std::size_t at = static_cast<std::size_t>(start[l]);
      FrequenciesFromCounts(&count1[at - static_cast<std::size_t>(first)], &m.P1[at], &out.P1[at], n);
      FrequenciesFromCounts(&count2[at - static_cast<std::size_t>(first)], &m.P2[at], &out.P2[at], n);
    }
  });

  double total = 0.0;
  for (int i = 0; i < N; ++i) {
    double w = 0.0;
    for (int b = 0; b < blocks; ++b) {
      w += weight[static_cast<std::size_t>(b) * N + i];
      total += logLik[static_cast<std::size_t>(b) * N + i];
    }
    const std::size_t at = static_cast<std::size_t>(i);
    if (d.Fixed[at])
      out.Q[at] = d.FixedQ[at];
    else
      out.Q[at] = d.Observed[at] > 0 ? w / d.Observed[at] : m.Q[at];
  }
  return total;
}

double FrequencyLogLikelihood(const FitData& d, const FitModel& m, WorkerPool* pool) {
  FitModel scratch;
  return EmPass(d, m, scratch, pool);
}

namespace {

// Loci are cut into tiles of this many for the frequency step, and
// individuals into blocks of this many for the ancestry step: the cuts depend
// on the numbers of loci and individuals alone, so every sum has the same
// order for any number of threads.
constexpr int kLocusTile = 128;
constexpr int kIndividualBlock = 256;
// The copy likelihoods of one individual are multiplied over this many loci
// before the product is turned into its logarithm: with every frequency at
// least 1e-5 the product of 2 x 24 factors stays far inside a double.
constexpr int kLociPerLog = 24;

// The genotypes as compact allele indices, twice: by locus (locus, copy,
// individual) for the ancestry step and by individual (individual, copy,
// locus) for the frequency step. A missing copy has the index `missingSlot`,
// whose frequency is 1 in both clusters, so it adds nothing to a sum and
// needs no branch.
struct Layout {
  int N = 0, L = 0, C = 0;
  int slots = 0;  // per locus in the frequency tables: alleles, then the missing slot
  int missingSlot = 0;
  std::vector<uint16_t> ByLocus, ByIndividual;
  std::vector<uint16_t> NoCopy;  // N missing copies: the second copy of haploid data
  std::vector<int> Multi;        // loci with more than two alleles
};

void BuildLayout(const FitData& d, Layout& k) {
  k.N = d.numInds;
  k.L = d.numLoci;
  k.C = d.lines;
  int most = 2;
  for (int n : d.NumAlleles) most = std::max(most, n);
  // Allele indices are held in 16 bits, one value kept for a missing copy.
  if (most >= 65535) {
    int locus = 0;
    while (d.NumAlleles[static_cast<std::size_t>(locus)] != most) ++locus;
    std::fprintf(stderr, "vendalor-fit: locus %d has %d distinct alleles; the fit handles at most 65534 at a locus.\n",
                 locus + 1, most);
    std::exit(1);
  }
  k.missingSlot = most;
  k.slots = most + 1;
  const std::size_t size = static_cast<std::size_t>(k.N) * k.C * k.L;
  k.ByLocus.assign(size, 0);
  k.ByIndividual.assign(size, 0);
  for (int i = 0; i < k.N; ++i)
    for (int c = 0; c < k.C; ++c)
      for (int l = 0; l < k.L; ++l) {
        const int g = d.Genotypes[FitGenoIndex(d, i, c, l)];
        const uint16_t a = static_cast<uint16_t>(g < 0 ? k.missingSlot : g);
        k.ByLocus[(static_cast<std::size_t>(l) * k.C + c) * k.N + i] = a;
        k.ByIndividual[(static_cast<std::size_t>(i) * k.C + c) * k.L + l] = a;
      }
  k.NoCopy.assign(static_cast<std::size_t>(k.N), static_cast<uint16_t>(k.missingSlot));
  k.Multi.clear();
  for (int l = 0; l < k.L; ++l)
    if (d.NumAlleles[static_cast<std::size_t>(l)] > 2) k.Multi.push_back(l);
}

// The frequency tables of both clusters, by locus and slot.
void FillTables(const FitData& d, const Layout& k, const FitModel& m, std::vector<double>& T1,
                std::vector<double>& T2) {
  T1.assign(static_cast<std::size_t>(k.L) * k.slots, 1.0);
  T2.assign(T1.size(), 1.0);
  for (int l = 0; l < k.L; ++l) {
    const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
    for (int a = 0; a < d.NumAlleles[static_cast<std::size_t>(l)]; ++a) {
      T1[static_cast<std::size_t>(l) * k.slots + a] = m.P1[at + a];
      T2[static_cast<std::size_t>(l) * k.slots + a] = m.P2[at + a];
    }
  }
}

// The ancestry sums of both copies at one locus for a run of individuals:
// the copies' allele indices `a` and `b`, the locus's frequency tables t1,
// t2; the first copy is added before the second.
__attribute__((target_clones("avx2", "default"))) void AddLocusAncestry(
    const uint16_t* __restrict a, const uint16_t* __restrict b, const double* __restrict t1,
    const double* __restrict t2, int n, const double* __restrict q, const double* __restrict q2, double* __restrict g,
    double* __restrict h, double* __restrict product) {
  for (int j = 0; j < n; ++j) {
    const int x = a[j], y = b[j];
    const double u1 = t1[x], u2 = t2[x], v1 = t1[y], v2 = t2[y];
    const double mixU = q[j] * u1 + q2[j] * u2, mixV = q[j] * v1 + q2[j] * v2;
    const double slopeU = (u1 - u2) / mixU, slopeV = (v1 - v2) / mixV;
    g[j] = (g[j] + slopeU) + slopeV;
    h[j] = (h[j] + slopeU * slopeU) + slopeV * slopeV;
    product[j] = (product[j] * mixU) * mixV;
  }
}

// The ancestry sums of a block of individuals over every locus, in locus
// order and per locus copy by copy: g, the derivative of the log-likelihood
// in q; h, minus its second derivative; ll, the log-likelihood.
void AncestrySums(const Layout& k, const double* T1, const double* T2, int i0, int n, const double* q, const double* q2,
                  double* g, double* h, double* ll, double* product) {
  for (int j = 0; j < n; ++j) {
    g[j] = h[j] = ll[j] = 0.0;
    product[j] = 1.0;
  }
  for (int l = 0; l < k.L; ++l) {
    const double* t1 = T1 + static_cast<std::size_t>(l) * k.slots;
    const double* t2 = T2 + static_cast<std::size_t>(l) * k.slots;
    const uint16_t* row = k.ByLocus.data() + static_cast<std::size_t>(l) * k.C * k.N + i0;
    // Haploid data have one copy: the second is a missing one, which adds
    // nothing.
    const uint16_t* second = k.C == 2 ? row + k.N : k.NoCopy.data() + i0;
    AddLocusAncestry(row, second, t1, t2, n, q, q2, g, h, product);
    if ((l + 1) % kLociPerLog == 0 || l == k.L - 1)
      for (int j = 0; j < n; ++j) {
        ll[j] += std::log(product[j]);
        product[j] = 1.0;
      }
  }
}

// The frequency sums of one copy at the loci [l0, l1) of a tile, added to the
// tile's sums. For a biallelic locus the free parameters are the
// frequencies f1, f2 of its first allele in the two clusters (the second has
// 1 - f); the copy adds its derivative (g1, g2) and minus its second
// derivative (h11, h12, h22). The sign is +1 for the first allele, -1 for
// the second, 0 for a missing copy.
__attribute__((target_clones("avx2", "default"))) void FrequencySums(const uint16_t* __restrict row,
                                                                     const double* __restrict T1,
                                                                     const double* __restrict T2, int slots, int l0,
                                                                     int l1, double q, double q2, double* __restrict g1,
                                                                     double* __restrict g2, double* __restrict h11,
                                                                     double* __restrict h12, double* __restrict h22) {
  for (int l = l0; l < l1; ++l) {
    const int a = row[l];
    const int at = l * slots + a;
    const double mix = q * T1[at] + q2 * T2[at];
    const double sign = a == 0 ? 1.0 : (a == 1 ? -1.0 : 0.0);
    const double inverse = 1.0 / mix;
    const double x1 = q * inverse, x2 = q2 * inverse, w = sign * sign;
    const int t = l - l0;
    g1[t] += sign * x1;
    g2[t] += sign * x2;
    h11[t] += w * (x1 * x1);
    h12[t] += w * (x1 * x2);
    h22[t] += w * (x2 * x2);
  }
}

// One Newton step of a biallelic locus's two first-allele frequencies, kept
// in [floor, 1 - floor]: when one leaves the box it is held at its bound and
// the other takes the step that is best given it.
void NewtonFrequencies(double g1, double g2, double h11, double h12, double h22, double floor, double& f1, double& f2) {
  auto clamp = [floor](double x) { return std::min(1.0 - floor, std::max(floor, x)); };
  const double det = h11 * h22 - h12 * h12;
  double s1 = 0.0, s2 = 0.0;
  if (h11 > 0.0 && h22 > 0.0 && det > 1e-9 * h11 * h22) {
    s1 = (h22 * g1 - h12 * g2) / det;
    s2 = (h11 * g2 - h12 * g1) / det;
  } else {
    s1 = h11 > 0.0 ? g1 / h11 : 0.0;
    s2 = h22 > 0.0 ? g2 / h22 : 0.0;
    f1 = clamp(f1 + s1);
    f2 = clamp(f2 + s2);
    return;
  }
  const double n1 = f1 + s1, n2 = f2 + s2;
  if (n1 != clamp(n1)) {
    const double c1 = clamp(n1);
    f2 = clamp(f2 + (g2 - h12 * (c1 - f1)) / h22);
    f1 = c1;
  } else if (n2 != clamp(n2)) {
    const double c2 = clamp(n2);
    f1 = clamp(f1 + (g1 - h12 * (c2 - f2)) / h11);
    f2 = c2;
  } else {
    f1 = n1;
    f2 = n2;
  }
}

// One sweep of block Newton steps from m to out: first every free q takes a
// Newton step given the frequencies of m (the pass also gives the
// log-likelihood of m, which it returns), then every locus's frequencies a
// step given the new q: a Newton step for a biallelic locus, an EM step for a
// locus of more alleles.
double NewtonSweep(const FitData& d, const Layout& k, const FitModel& m, FitModel& out, WorkerPool* pool) {
  const int N = k.N, L = k.L;
  std::vector<double> T1, T2;
  FillTables(d, k, m, T1, T2);
  out.Q = m.Q;
  std::vector<double> each(static_cast<std::size_t>(N), 0.0);
  const int blocks = (N + kIndividualBlock - 1) / kIndividualBlock;
  ParallelFor(pool, blocks, [&](int b) {
    const int i0 = b * kIndividualBlock, n = std::min(N, i0 + kIndividualBlock) - i0;
    std::vector<double> q(static_cast<std::size_t>(n)), q2(q.size()), g(q.size()), h(q.size()), product(q.size());
    for (int j = 0; j < n; ++j) {
      q[static_cast<std::size_t>(j)] = m.Q[static_cast<std::size_t>(i0 + j)];
      q2[static_cast<std::size_t>(j)] = 1.0 - q[static_cast<std::size_t>(j)];
    }
    AncestrySums(k, T1.data(), T2.data(), i0, n, q.data(), q2.data(), g.data(), h.data(), each.data() + i0,
                 product.data());
    for (int j = 0; j < n; ++j) {
      const std::size_t i = static_cast<std::size_t>(i0 + j);
      if (d.Fixed[i] || d.Observed[i] == 0) continue;
      const double hj = h[static_cast<std::size_t>(j)];
      if (hj > 0.0) out.Q[i] = std::min(1.0, std::max(0.0, m.Q[i] + g[static_cast<std::size_t>(j)] / hj));
    }
  });
  double total = 0.0;
  for (double x : each) total += x;

  out.P1 = m.P1;
  out.P2 = m.P2;
  const int tiles = (L + kLocusTile - 1) / kLocusTile;
  ParallelFor(pool, tiles, [&](int t) {
    const int l0 = t * kLocusTile, l1 = std::min(L, l0 + kLocusTile), n = l1 - l0;
    std::vector<double> g1(static_cast<std::size_t>(n), 0.0), g2(g1), h11(g1), h12(g1), h22(g1);
    for (int i = 0; i < N; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      if (d.referenceFrequencies && !d.Fixed[ii]) continue;
      const double q = out.Q[ii], q2 = 1.0 - q;
      for (int c = 0; c < k.C; ++c)
        FrequencySums(k.ByIndividual.data() + (ii * k.C + c) * L, T1.data(), T2.data(), k.slots, l0, l1, q, q2,
                      g1.data(), g2.data(), h11.data(), h12.data(), h22.data());
    }
    const double floor = FrequencyFloor(2);
    for (int l = l0; l < l1; ++l) {
      if (d.NumAlleles[static_cast<std::size_t>(l)] != 2) continue;
      const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
      const std::size_t j = static_cast<std::size_t>(l - l0);
      double f1 = m.P1[at], f2 = m.P2[at];
      NewtonFrequencies(g1[j], g2[j], h11[j], h12[j], h22[j], floor, f1, f2);
      out.P1[at] = f1;
      out.P1[at + 1] = 1.0 - f1;
      out.P2[at] = f2;
      out.P2[at + 1] = 1.0 - f2;
    }
    // Loci of more alleles: expected allele counts of each cluster, in
    // individual and copy order.
    std::vector<double> count1, count2;
    for (int l : k.Multi) {
      if (l < l0 || l >= l1) continue;
      const int alleles = d.NumAlleles[static_cast<std::size_t>(l)];
      const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
      count1.assign(static_cast<std::size_t>(alleles), 0.0);
      count2.assign(count1.size(), 0.0);
      for (int i = 0; i < N; ++i) {
        const std::size_t ii = static_cast<std::size_t>(i);
        if (d.referenceFrequencies && !d.Fixed[ii]) continue;
        const double q = out.Q[ii], q2 = 1.0 - q;
        for (int c = 0; c < k.C; ++c) {
          const int a = k.ByIndividual[(ii * k.C + c) * L + l];
          if (a == k.missingSlot) continue;
          const double x1 = q * m.P1[at + a], x2 = q2 * m.P2[at + a];
          const double inverse = 1.0 / (x1 + x2);
          count1[static_cast<std::size_t>(a)] += x1 * inverse;
          count2[static_cast<std::size_t>(a)] += x2 * inverse;
        }
      }
      FrequenciesFromCounts(count1.data(), &m.P1[at], &out.P1[at], alleles);
      FrequenciesFromCounts(count2.data(), &m.P2[at], &out.P2[at], alleles);
    }
  });
  return total;
}

}  // namespace

EmResult FitFrequencyModel(const FitData& d, FitModel& m, const EmSettings& s, WorkerPool* pool) {
  EmResult result;
  Layout k;
  BuildLayout(d, k);
  FitModel t1, t2, tp, tn;
  auto pass = [&](const FitModel& from, FitModel& to) {
    result.passes += 2;
    return NewtonSweep(d, k, from, to, pool);
  };
  const bool terminal = s.verbose && isatty(2);
  double previous = -std::numeric_limits<double>::infinity();
  for (int cycle = 1; cycle <= s.maxCycles + 1; ++cycle) {
    const double ll0 = pass(m, t1);
    result.logLikelihood = ll0;
    if (terminal) std::fprintf(stderr, "\rvendalor-fit: cycle %d, log-likelihood %.4f   ", cycle, ll0);
    if (cycle > 1 && std::fabs(ll0 - previous) < s.tolerance) {
      result.converged = true;
      result.cycles = cycle - 1;
      break;
    }
    if (cycle > s.maxCycles) {
      result.cycles = s.maxCycles;
      break;
    }
    previous = ll0;
    const double ll1 = pass(t1, t2);
    double first, second;
    StepLengths(m, t1, t2, first, second);
    if (!(second > 0.0)) {
      m = t2;
      continue;
    }
    const double alpha = std::min(-1.0, -std::sqrt(first / second));
    tp = m;
    Combine(tp, m, t1, t2, [alpha](double x0, double x1, double x2) {
      const double r = x1 - x0, v = x2 - 2 * x1 + x0;
      return x0 - 2 * alpha * r + alpha * alpha * v;
    });
    Project(d, tp);
    const double llp = pass(tp, tn);
    if (std::isfinite(llp) && llp >= ll1)
      m = tn;
    else
      m = t2;
  }
  if (terminal) std::fprintf(stderr, "\r%60s\r", "");
  return result;
}

void SwapClusters(FitModel& m) {
  for (double& q : m.Q) q = 1.0 - q;
  std::swap(m.P1, m.P2);
}
