// The frequency model: every allele copy draws its ancestry from (q, 1 - q)
// and its allele from that cluster's frequencies. Fitted by EM, accelerated
// by squared extrapolation.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <new>
#include <unistd.h>

#include "fit/fit.h"
#include "engine/workers.h"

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

// Frequencies of one locus and cluster from the expected allele counts,
// kept at least FrequencyFloor away from 0; without any expected copy the
// previous frequencies stay.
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
    for (int i = 0; i < N; ++i) q[static_cast<std::size_t>(i)] = 0.1 + 0.8 * (u[static_cast<std::size_t>(i)] - low) / (high - low);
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

EmResult FitFrequencyModel(const FitData& d, FitModel& m, const EmSettings& s, WorkerPool* pool) {
  EmResult result;
  FitModel t1, t2, tp, tn;
  auto pass = [&](const FitModel& from, FitModel& to) {
    ++result.passes;
    return EmPass(d, from, to, pool);
  };
  const bool terminal = s.verbose && isatty(2);
  double previous = -std::numeric_limits<double>::infinity();
  for (int cycle = 1; cycle <= s.maxCycles + 1; ++cycle) {
    const double ll0 = pass(m, t1);
    result.logLikelihood = ll0;
    if (terminal) std::fprintf(stderr, "\rvendalor-fit: cycle %d, log-likelihood %.4f   ", cycle, ll0);
    // m is an EM result (or the start); its log-likelihood is known now.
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
    // The step length of the squared extrapolation, at least that of plain
    // EM (alpha = -1 gives t2).
    const double alpha = std::min(-1.0, -std::sqrt(first / second));
    tp = m;
    Combine(tp, m, t1, t2, [alpha](double x0, double x1, double x2) {
      const double r = x1 - x0, v = x2 - 2 * x1 + x0;
      return x0 - 2 * alpha * r + alpha * alpha * v;
    });
    Project(d, tp);
    const double llp = pass(tp, tn);
    // A step that loses likelihood is replaced by the two plain EM passes.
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
