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
#include "fit/fit_lanes.h"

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

void StartModel(const FitData& d, FitModel& m, bool supervised, WorkerPool* pool) {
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
  // That E-step needs no division: every observed copy counts q towards
  // cluster 1 and 1 - q towards cluster 2. Each count is summed in
  // individual and copy order; the loci go in blocks long enough that every
  // individual's stretch of a block is read in one run.
  constexpr int kStartBlock = 256;
  const int L = d.numLoci, size = kStartBlock, blocks = (L + size - 1) / size;
  const FitModel uniform = m;
  ParallelFor(pool, blocks, [&](int b) {
    const int l0 = b * size, l1 = std::min(L, l0 + size);
    const int* start = d.AlleleStart.data();
    const int first = start[l0], end = l1 < L ? start[l1] : d.totalAlleles;
    std::vector<double> count1(static_cast<std::size_t>(end - first), 0.0), count2(count1.size(), 0.0);
    for (int i = 0; i < d.numInds; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      if (d.referenceFrequencies && !d.Fixed[ii]) continue;
      const double q = m.Q[ii], q2 = 1.0 - q;
      for (int c = 0; c < d.lines; ++c) {
        const int* g = d.Genotypes.data() + FitGenoIndex(d, i, c, 0);
        for (int l = l0; l < l1; ++l)
          if (g[l] >= 0) {
            count1[static_cast<std::size_t>(start[l] + g[l] - first)] += q;
            count2[static_cast<std::size_t>(start[l] + g[l] - first)] += q2;
          }
      }
    }
    for (int l = l0; l < l1; ++l) {
      const std::size_t at = static_cast<std::size_t>(start[l]);
      const int n = d.NumAlleles[static_cast<std::size_t>(l)];
      FrequenciesFromCounts(&count1[at - static_cast<std::size_t>(first)], &uniform.P1[at], &m.P1[at], n);
      FrequenciesFromCounts(&count2[at - static_cast<std::size_t>(first)], &uniform.P2[at], &m.P2[at], n);
    }
  });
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

// Individuals are cut into blocks of this many, the unit of the genotype
// layout and of the ancestry step, and loci into tiles of this many for the
// frequency step. Every sum of the
// ancestry step belongs to one individual and runs over the loci in order,
// and every sum of the frequency step belongs to one locus and runs over the
// individuals in order, so the cuts only spread the work over the threads:
// no result depends on them or on the number of threads.
constexpr int kIndividualBlock = 64;
constexpr int kLocusTile = 16;
// The copy likelihoods of one individual are multiplied over this many loci
// before the product's power of two is taken out of it (TakePowerOfTwo):
// with every frequency at least 1e-5 the product of 2 x 24 factors stays
// far inside a double.
constexpr int kLociPerLog = 24;
// The frequency step adds its terms in single precision in kLanes lanes
// (individual j in lane j % kLanes); each lane's sums go into double
// precision after every kBlocksPerRun blocks of individuals, in lane order.
constexpr int kLanes = 8;
constexpr int kBlocksPerRun = 4;

// The code of a missing copy at a locus of at most two alleles; the others
// hold their allele index, 0 or 1.
constexpr uint8_t kNoAllele = 2;

// The genotypes one byte a copy: the allele index at a locus of at most two
// alleles, kNoAllele for a missing copy. They are held by block of
// individuals, then locus, then copy (block, locus, copy, individual in the
// block): the ancestry step of a block reads its part from start to end, and
// the frequency step of a tile of loci reads one piece of kLocusTile loci
// from every block. The last block's spare individuals are missing. Loci of
// more alleles have their own table (locus, copy, individual) of 16-bit
// allele indices, where a missing copy has the index `missingSlot`.
struct Layout {
  int N = 0, L = 0, C = 0;
  int blocks = 0;
  int stride = 0;  // blocks x kIndividualBlock
  std::vector<uint8_t> Codes;
  std::vector<uint8_t> NoCopy;  // a row of missing copies: the second copy of haploid data
  std::vector<int> Multi;       // loci with more than two alleles
  std::vector<int> MultiIndex;  // per locus: its place in Multi, or -1
  std::vector<uint16_t> MultiCodes;
  std::vector<uint16_t> NoMultiCopy;  // the same as NoCopy for them
  // Per block and locus of at most two alleles: 1 when no copy of the block
  // is missing there, so the kernels need tell only the two alleles apart.
  std::vector<uint8_t> Complete;
  int missingSlot = 0;
};

const uint8_t* CodeRow(const Layout& k, int block, int locus, int copy) {
  return k.Codes.data() + ((static_cast<std::size_t>(block) * k.L + locus) * k.C + copy) * kIndividualBlock;
}

const uint16_t* MultiRow(const Layout& k, int multi, int copy) {
  return k.MultiCodes.data() + (static_cast<std::size_t>(multi) * k.C + copy) * k.stride;
}

void BuildLayout(const FitData& d, Layout& k, WorkerPool* pool) {
  k.N = d.numInds;
  k.L = d.numLoci;
  k.C = d.lines;
  k.blocks = (k.N + kIndividualBlock - 1) / kIndividualBlock;
  k.stride = k.blocks * kIndividualBlock;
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
  k.Multi.clear();
  k.MultiIndex.assign(static_cast<std::size_t>(k.L), -1);
  for (int l = 0; l < k.L; ++l)
    if (d.NumAlleles[static_cast<std::size_t>(l)] > 2) {
      k.MultiIndex[static_cast<std::size_t>(l)] = static_cast<int>(k.Multi.size());
      k.Multi.push_back(l);
    }
  const std::size_t rows = static_cast<std::size_t>(k.L) * k.C;
  k.Codes.assign(rows * k.stride, kNoAllele);
  k.MultiCodes.assign(k.Multi.size() * k.C * k.stride, static_cast<uint16_t>(k.missingSlot));
  k.NoCopy.assign(static_cast<std::size_t>(kIndividualBlock), kNoAllele);
  k.NoMultiCopy.assign(static_cast<std::size_t>(k.stride), static_cast<uint16_t>(k.missingSlot));
  k.Complete.assign(static_cast<std::size_t>(k.blocks) * k.L, 0);
  ParallelFor(pool, k.blocks, [&](int b) {
    const int i0 = b * kIndividualBlock, i1 = std::min(k.N, i0 + kIndividualBlock);
    uint8_t* codes = k.Codes.data() + static_cast<std::size_t>(b) * k.L * k.C * kIndividualBlock;
    for (int i = i0; i < i1; ++i)
      for (int c = 0; c < k.C; ++c) {
        const int* g = d.Genotypes.data() + FitGenoIndex(d, i, c, 0);
        for (int l = 0; l < k.L; ++l) {
          const int multi = k.MultiIndex[static_cast<std::size_t>(l)];
          if (multi >= 0)
            k.MultiCodes[(static_cast<std::size_t>(multi) * k.C + c) * k.stride + i] =
                static_cast<uint16_t>(g[l] < 0 ? k.missingSlot : g[l]);
          else if (g[l] >= 0)
            codes[(static_cast<std::size_t>(l) * k.C + c) * kIndividualBlock + (i - i0)] = static_cast<uint8_t>(g[l]);
        }
      }
    // (Haploid data are never complete: their second copy is a missing one.)
    for (int l = 0; l < k.L && k.C == 2; ++l) {
      const uint8_t* row = codes + static_cast<std::size_t>(l) * k.C * kIndividualBlock;
      k.Complete[static_cast<std::size_t>(b) * k.L + l] =
          std::find(row, row + k.C * kIndividualBlock, kNoAllele) == row + k.C * kIndividualBlock ? 1 : 0;
    }
  });
}

// The frequencies of a locus of at most two alleles as both steps use them:
// the chance of a copy's allele given q is mix = u + q d, with u the
// allele's frequency in cluster 2 and d its frequency in cluster 1 less u.
// A missing copy has u = 1 and d = 0, so it adds nothing. The steps'
// derivatives take the single-precision values; the log-likelihood the
// double-precision ones.
struct LocusTerms {
  double d0 = 0, d1 = 0, u0 = 1, u1 = 1;
  float fd0 = 0, fd1 = 0, fu0 = 1, fu1 = 1;
};

void FillTerms(const FitData& d, const Layout& k, const FitModel& m, std::vector<LocusTerms>& T) {
  T.assign(static_cast<std::size_t>(k.L), LocusTerms());
  for (int l = 0; l < k.L; ++l) {
    const int n = d.NumAlleles[static_cast<std::size_t>(l)];
    if (n == 0 || n > 2) continue;
    const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
    LocusTerms& t = T[static_cast<std::size_t>(l)];
    t.d0 = m.P1[at] - m.P2[at];
    t.u0 = m.P2[at];
    if (n == 2) {
      t.d1 = m.P1[at + 1] - m.P2[at + 1];
      t.u1 = m.P2[at + 1];
    }
    t.fd0 = static_cast<float>(t.d0);
    t.fd1 = static_cast<float>(t.d1);
    t.fu0 = static_cast<float>(t.u0);
    t.fu1 = static_cast<float>(t.u1);
  }
}

// The ancestry sums of both copies at one locus for a run of individuals
// (n a whole number of kLanes), the copies' codes in `a` and `b`, the first
// copy added before the second: g and h (single precision) gain the
// derivative of the log-likelihood in q and minus its second derivative,
// `product` (double precision) the chances of the copies. One division
// serves both copies: 1 / (mixU mixV) times the other copy's chance. The
// vector form
// below does the same operations in the same order on eight individuals at
// once, so both give the same bits.
void AddLocusAncestryPlain(const uint8_t* a, const uint8_t* b, const LocusTerms& t, int n, const float* qf,
                           const double* q, float* g, float* h, double* product) {
  for (int j = 0; j < n; ++j) {
    const int x = a[j], y = b[j];
    const float du = x == 0 ? t.fd0 : (x == 1 ? t.fd1 : 0.0f), uu = x == 0 ? t.fu0 : (x == 1 ? t.fu1 : 1.0f);
    const float dv = y == 0 ? t.fd0 : (y == 1 ? t.fd1 : 0.0f), uv = y == 0 ? t.fu0 : (y == 1 ? t.fu1 : 1.0f);
    const float mixU = uu + qf[j] * du, mixV = uv + qf[j] * dv;
    const float inverse = 1.0f / (mixU * mixV);
    const float slopeU = du * (mixV * inverse), slopeV = dv * (mixU * inverse);
    g[j] = (g[j] + slopeU) + slopeV;
    h[j] = (h[j] + slopeU * slopeU) + slopeV * slopeV;
    const double chanceU = (x == 0 ? t.u0 : (x == 1 ? t.u1 : 1.0)) + q[j] * (x == 0 ? t.d0 : (x == 1 ? t.d1 : 0.0));
    const double chanceV = (y == 0 ? t.u0 : (y == 1 ? t.u1 : 1.0)) + q[j] * (y == 0 ? t.d0 : (y == 1 ? t.d1 : 0.0));
    product[j] = (product[j] * chanceU) * chanceV;
  }
}

// The vector forms choose per lane between the values of the two alleles
// and of a missing copy, or, where no copy of the run is missing
// (`complete`), between those of the two alleles alone: the same values.
template <bool complete>
__attribute__((target("avx2"))) inline __m256 Choose(__m256 is0, __m256 is1, float first, float second, float none) {
  if (complete) return _mm256_blendv_ps(_mm256_set1_ps(second), _mm256_set1_ps(first), is0);
  return Pick(is0, is1, first, second, none);
}
template <bool complete>
__attribute__((target("avx2"))) inline __m256d Choose(__m256d is0, __m256d is1, double first, double second,
                                                      double none) {
  if (complete) return _mm256_blendv_pd(_mm256_set1_pd(second), _mm256_set1_pd(first), is0);
  return Pick(is0, is1, first, second, none);
}

// The same between two vectors of values, 1 for a missing copy.
template <bool complete>
__attribute__((target("avx2"))) inline __m256d Choose(__m256d is0, __m256d is1, __m256d first, __m256d second) {
  if (complete) return _mm256_blendv_pd(second, first, is0);
  return _mm256_blendv_pd(_mm256_blendv_pd(_mm256_set1_pd(1.0), second, is1), first, is0);
}

// Lanes 4 half to 4 half + 3 of a mask of eight floats as a mask of doubles.
__attribute__((target("avx2"))) inline __m256d Widen(__m256 mask, int half) {
  const __m256i m = _mm256_castps_si256(mask);
  return _mm256_castsi256_pd(
      _mm256_cvtepi32_epi64(half == 0 ? _mm256_castsi256_si128(m) : _mm256_extracti128_si256(m, 1)));
}

template <bool complete>
__attribute__((target("avx2"))) void AddLocusAncestryWide(const uint8_t* a, const uint8_t* b, const LocusTerms& t,
                                                          int n, const float* qf, const double* q, float* g, float* h,
                                                          double* product) {
  for (int j = 0; j < n; j += kLanes) {
    __m256 a0, a1, b0, b1;
    CodeMasks(a + j, a0, a1);
    CodeMasks(b + j, b0, b1);
    const __m256 qv = _mm256_loadu_ps(qf + j);
    const __m256 du = Choose<complete>(a0, a1, t.fd0, t.fd1, 0.0f), uu = Choose<complete>(a0, a1, t.fu0, t.fu1, 1.0f);
    const __m256 dv = Choose<complete>(b0, b1, t.fd0, t.fd1, 0.0f), uv = Choose<complete>(b0, b1, t.fu0, t.fu1, 1.0f);
    const __m256 mixU = _mm256_add_ps(uu, _mm256_mul_ps(qv, du)), mixV = _mm256_add_ps(uv, _mm256_mul_ps(qv, dv));
    const __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(mixU, mixV));
    const __m256 slopeU = _mm256_mul_ps(du, _mm256_mul_ps(mixV, inverse));
    const __m256 slopeV = _mm256_mul_ps(dv, _mm256_mul_ps(mixU, inverse));
    _mm256_storeu_ps(g + j, _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(g + j), slopeU), slopeV));
    _mm256_storeu_ps(h + j, _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(h + j), _mm256_mul_ps(slopeU, slopeU)),
                                          _mm256_mul_ps(slopeV, slopeV)));
    for (int half = 0; half < 2; ++half) {
      const __m256d c0 = Widen(a0, half), c1 = Widen(a1, half), e0 = Widen(b0, half), e1 = Widen(b1, half);
      double* p = product + j + 4 * half;
      // The chances of both alleles, then each copy's: the same values as
      // u + q d from the copy's own u and d (a missing copy's 1 + q 0 is 1).
      const __m256d qd = _mm256_loadu_pd(q + j + 4 * half);
      const __m256d chance0 = _mm256_add_pd(_mm256_set1_pd(t.u0), _mm256_mul_pd(qd, _mm256_set1_pd(t.d0)));
      const __m256d chance1 = _mm256_add_pd(_mm256_set1_pd(t.u1), _mm256_mul_pd(qd, _mm256_set1_pd(t.d1)));
      const __m256d chanceU = Choose<complete>(c0, c1, chance0, chance1);
      const __m256d chanceV = Choose<complete>(e0, e1, chance0, chance1);
      _mm256_storeu_pd(p, _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(p), chanceU), chanceV));
    }
  }
}

void AddLocusAncestry(const uint8_t* a, const uint8_t* b, bool complete, const LocusTerms& t, int n, const float* qf,
                      const double* q, float* g, float* h, double* product) {
  if (FitWideKernels())
    (complete ? AddLocusAncestryWide<true> : AddLocusAncestryWide<false>)(a, b, t, n, qf, q, g, h, product);
  else
    AddLocusAncestryPlain(a, b, t, n, qf, q, g, h, product);
}

// The same for a locus of more alleles, its frequencies at p1 and p2.
void AddMultiLocusAncestry(const uint16_t* a, const uint16_t* b, int missingSlot, const double* p1, const double* p2,
                           int n, const float* qf, const double* q, float* g, float* h, double* product) {
  for (int j = 0; j < n; ++j) {
    double mix = 1.0;
    for (const int x : {static_cast<int>(a[j]), static_cast<int>(b[j])}) {
      if (x == missingSlot) continue;
      const double dd = p1[x] - p2[x];
      const float df = static_cast<float>(dd), slope = df / (static_cast<float>(p2[x]) + qf[j] * df);
      g[j] += slope;
      h[j] += slope * slope;
      mix *= p2[x] + q[j] * dd;
    }
    product[j] *= mix;
  }
}

// The ancestry sums of a block of individuals over every locus, in locus
// order and per locus copy by copy: G, the derivative of the log-likelihood
// in q; H, minus its second derivative; ll, the log-likelihood. G and H take
// the single-precision sums of every kLociPerLog loci.
void AncestrySums(const FitData& d, const Layout& k, const std::vector<LocusTerms>& T, const FitModel& m, int block,
                  int n, const float* qf, const double* q, double* G, double* H, double* ll) {
  const int i0 = block * kIndividualBlock, wide = kIndividualBlock;
  std::vector<float> g(static_cast<std::size_t>(wide), 0.0f), h(g.size(), 0.0f);
  std::vector<double> product(g.size(), 1.0);
  std::vector<int64_t> exponent(g.size(), 0);
  for (int j = 0; j < n; ++j) G[j] = H[j] = 0.0;
  for (int l = 0; l < k.L; ++l) {
    const int multi = k.MultiIndex[static_cast<std::size_t>(l)];
    if (multi >= 0) {
      const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
      const uint16_t* row = MultiRow(k, multi, 0) + i0;
      const uint16_t* second = k.C == 2 ? MultiRow(k, multi, 1) + i0 : k.NoMultiCopy.data() + i0;
      AddMultiLocusAncestry(row, second, k.missingSlot, &m.P1[at], &m.P2[at], n, qf, q, g.data(), h.data(),
                            product.data());
    } else {
      // Haploid data have one copy: the second is a missing one, which adds
      // nothing.
      const uint8_t* row = CodeRow(k, block, l, 0);
      const uint8_t* second = k.C == 2 ? CodeRow(k, block, l, 1) : k.NoCopy.data();
      AddLocusAncestry(row, second, k.Complete[static_cast<std::size_t>(block) * k.L + l] != 0,
                       T[static_cast<std::size_t>(l)], wide, qf, q, g.data(), h.data(), product.data());
    }
    if ((l + 1) % kLociPerLog == 0 || l == k.L - 1)
      for (int j = 0; j < n; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        TakePowerOfTwo(product[at], exponent[at]);
        G[j] += static_cast<double>(g[at]);
        H[j] += static_cast<double>(h[at]);
        g[at] = h[at] = 0.0f;
      }
  }
  for (int j = 0; j < n; ++j)
    ll[j] = LogOfProduct(product[static_cast<std::size_t>(j)], exponent[static_cast<std::size_t>(j)]);
}

// The frequency sums of both copies (codes in `a` and `b`) at a biallelic
// locus over a run of n individuals (n a whole number of kLanes), added to
// the lanes of `sums`, the first copy before the second: the free
// parameters are the frequencies f1, f2 of the first allele in the two
// clusters (the second has 1 - f); a copy adds its derivative (g1, g2) and
// minus its second derivative (h11, h12, h22), each in its own row of kLanes
// lanes. The sign is +1 for the first allele, -1 for the second, 0 for a
// missing copy or an individual left out (`use` 0). One division serves
// both copies, as in the ancestry step. The vector form gives the same bits.
void FrequencySumsPlain(const uint8_t* a, const uint8_t* b, const LocusTerms& t, int n, const float* q, const float* q2,
                        const float* use, float* sums) {
  for (int j = 0; j < n; j += kLanes)
    for (int k = 0; k < kLanes; ++k) {
      const int x = a[j + k], y = b[j + k];
      const float du = x == 0 ? t.fd0 : (x == 1 ? t.fd1 : 0.0f), uu = x == 0 ? t.fu0 : (x == 1 ? t.fu1 : 1.0f);
      const float dv = y == 0 ? t.fd0 : (y == 1 ? t.fd1 : 0.0f), uv = y == 0 ? t.fu0 : (y == 1 ? t.fu1 : 1.0f);
      const float signU = (x == 0 ? 1.0f : (x == 1 ? -1.0f : 0.0f)) * use[j + k];
      const float signV = (y == 0 ? 1.0f : (y == 1 ? -1.0f : 0.0f)) * use[j + k];
      const float qk = q[j + k], q2k = q2[j + k];
      const float mixU = uu + qk * du, mixV = uv + qk * dv;
      const float inverse = 1.0f / (mixU * mixV);
      const float inverseU = mixV * inverse, inverseV = mixU * inverse;
      const float x1 = qk * inverseU, x2 = q2k * inverseU, w = signU * signU;
      const float y1 = qk * inverseV, y2 = q2k * inverseV, v = signV * signV;
      sums[k] = (sums[k] + signU * x1) + signV * y1;
      sums[kLanes + k] = (sums[kLanes + k] + signU * x2) + signV * y2;
      sums[2 * kLanes + k] = (sums[2 * kLanes + k] + w * (x1 * x1)) + v * (y1 * y1);
      sums[3 * kLanes + k] = (sums[3 * kLanes + k] + w * (x1 * x2)) + v * (y1 * y2);
      sums[4 * kLanes + k] = (sums[4 * kLanes + k] + w * (x2 * x2)) + v * (y2 * y2);
    }
}

template <bool complete>
__attribute__((target("avx2"))) void FrequencySumsWide(const uint8_t* a, const uint8_t* b, const LocusTerms& t, int n,
                                                       const float* q, const float* q2, const float* use, float* sums) {
  __m256 g1 = _mm256_loadu_ps(sums), g2 = _mm256_loadu_ps(sums + kLanes), h11 = _mm256_loadu_ps(sums + 2 * kLanes),
         h12 = _mm256_loadu_ps(sums + 3 * kLanes), h22 = _mm256_loadu_ps(sums + 4 * kLanes);
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int j = 0; j < n; j += kLanes) {
    __m256 a0, a1, b0, b1;
    CodeMasks(a + j, a0, a1);
    CodeMasks(b + j, b0, b1);
    const __m256 qv = _mm256_loadu_ps(q + j), q2v = _mm256_loadu_ps(q2 + j), usev = _mm256_loadu_ps(use + j);
    const __m256 du = Choose<complete>(a0, a1, t.fd0, t.fd1, 0.0f), uu = Choose<complete>(a0, a1, t.fu0, t.fu1, 1.0f);
    const __m256 dv = Choose<complete>(b0, b1, t.fd0, t.fd1, 0.0f), uv = Choose<complete>(b0, b1, t.fu0, t.fu1, 1.0f);
    const __m256 signU = _mm256_mul_ps(Choose<complete>(a0, a1, 1.0f, -1.0f, 0.0f), usev);
    const __m256 signV = _mm256_mul_ps(Choose<complete>(b0, b1, 1.0f, -1.0f, 0.0f), usev);
    const __m256 mixU = _mm256_add_ps(uu, _mm256_mul_ps(qv, du)), mixV = _mm256_add_ps(uv, _mm256_mul_ps(qv, dv));
    const __m256 inverse = _mm256_div_ps(one, _mm256_mul_ps(mixU, mixV));
    const __m256 inverseU = _mm256_mul_ps(mixV, inverse), inverseV = _mm256_mul_ps(mixU, inverse);
    const __m256 x1 = _mm256_mul_ps(qv, inverseU), x2 = _mm256_mul_ps(q2v, inverseU), w = _mm256_mul_ps(signU, signU);
    const __m256 y1 = _mm256_mul_ps(qv, inverseV), y2 = _mm256_mul_ps(q2v, inverseV), v = _mm256_mul_ps(signV, signV);
    g1 = _mm256_add_ps(_mm256_add_ps(g1, _mm256_mul_ps(signU, x1)), _mm256_mul_ps(signV, y1));
    g2 = _mm256_add_ps(_mm256_add_ps(g2, _mm256_mul_ps(signU, x2)), _mm256_mul_ps(signV, y2));
    h11 = _mm256_add_ps(_mm256_add_ps(h11, _mm256_mul_ps(w, _mm256_mul_ps(x1, x1))),
                        _mm256_mul_ps(v, _mm256_mul_ps(y1, y1)));
    h12 = _mm256_add_ps(_mm256_add_ps(h12, _mm256_mul_ps(w, _mm256_mul_ps(x1, x2))),
                        _mm256_mul_ps(v, _mm256_mul_ps(y1, y2)));
    h22 = _mm256_add_ps(_mm256_add_ps(h22, _mm256_mul_ps(w, _mm256_mul_ps(x2, x2))),
                        _mm256_mul_ps(v, _mm256_mul_ps(y2, y2)));
  }
  _mm256_storeu_ps(sums, g1);
  _mm256_storeu_ps(sums + kLanes, g2);
  _mm256_storeu_ps(sums + 2 * kLanes, h11);
  _mm256_storeu_ps(sums + 3 * kLanes, h12);
  _mm256_storeu_ps(sums + 4 * kLanes, h22);
}

void FrequencySums(const uint8_t* a, const uint8_t* b, bool complete, const LocusTerms& t, int n, const float* q,
                   const float* q2, const float* use, float* sums) {
  if (FitWideKernels())
    (complete ? FrequencySumsWide<true> : FrequencySumsWide<false>)(a, b, t, n, q, q2, use, sums);
  else
    FrequencySumsPlain(a, b, t, n, q, q2, use, sums);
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
  std::vector<LocusTerms> T;
  FillTerms(d, k, m, T);
  out.Q = m.Q;
  std::vector<double> each(static_cast<std::size_t>(N), 0.0);
  ParallelFor(pool, k.blocks, [&](int b) {
    const int i0 = b * kIndividualBlock, n = std::min(N, i0 + kIndividualBlock) - i0;
    // The arrays run over the whole block; the spare individuals' copies
    // are missing.
    const std::size_t wide = static_cast<std::size_t>(kIndividualBlock);
    std::vector<float> qf(wide, 0.5f);
    std::vector<double> q(wide, 0.5), g(wide), h(wide);
    for (int j = 0; j < n; ++j) {
      q[static_cast<std::size_t>(j)] = m.Q[static_cast<std::size_t>(i0 + j)];
      qf[static_cast<std::size_t>(j)] = static_cast<float>(q[static_cast<std::size_t>(j)]);
    }
    AncestrySums(d, k, T, m, b, n, qf.data(), q.data(), g.data(), h.data(), each.data() + i0);
    for (int j = 0; j < n; ++j) {
      const std::size_t i = static_cast<std::size_t>(i0 + j);
      if (d.Fixed[i] || d.Observed[i] == 0) continue;
      const double hj = h[static_cast<std::size_t>(j)];
      if (hj > 0.0) out.Q[i] = std::min(1.0, std::max(0.0, m.Q[i] + g[static_cast<std::size_t>(j)] / hj));
    }
  });
  double total = 0.0;
  for (double x : each) total += x;

  // The new q as the frequency step takes them, the spare individuals of
  // the rows left out.
  const std::size_t S = static_cast<std::size_t>(k.stride);
  std::vector<float> qf(S, 0.5f), q2f(S, 0.5f), use(S, 0.0f);
  for (int i = 0; i < N; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    qf[ii] = static_cast<float>(out.Q[ii]);
    q2f[ii] = static_cast<float>(1.0 - out.Q[ii]);
    use[ii] = d.referenceFrequencies && !d.Fixed[ii] ? 0.0f : 1.0f;
  }
  out.P1 = m.P1;
  out.P2 = m.P2;
  const int tiles = (L + kLocusTile - 1) / kLocusTile;
  const double floor = FrequencyFloor(2);
  ParallelFor(pool, tiles, [&](int t) {
    const int l0 = t * kLocusTile, l1 = std::min(L, l0 + kLocusTile);
    // Per locus of the tile: the single-precision lanes of a run of blocks,
    // then the double-precision sums. The blocks are read in the order they
    // are held, each block's piece of the tile from start to end.
    float lanes[kLocusTile][5 * kLanes];
    double sums[kLocusTile][5] = {};
    for (int b0 = 0; b0 < k.blocks; b0 += kBlocksPerRun) {
      for (int l = l0; l < l1; ++l) std::fill(lanes[l - l0], lanes[l - l0] + 5 * kLanes, 0.0f);
      for (int b = b0; b < std::min(k.blocks, b0 + kBlocksPerRun); ++b) {
        const std::size_t j = static_cast<std::size_t>(b) * kIndividualBlock;
        for (int l = l0; l < l1; ++l) {
          if (d.NumAlleles[static_cast<std::size_t>(l)] != 2) continue;
          FrequencySums(CodeRow(k, b, l, 0), k.C == 2 ? CodeRow(k, b, l, 1) : k.NoCopy.data(),
                        k.Complete[static_cast<std::size_t>(b) * k.L + l] != 0, T[static_cast<std::size_t>(l)],
                        kIndividualBlock, qf.data() + j, q2f.data() + j, use.data() + j, lanes[l - l0]);
        }
      }
      for (int l = l0; l < l1; ++l)
        for (int s = 0; s < 5; ++s)
          for (int lane = 0; lane < kLanes; ++lane)
            sums[l - l0][s] += static_cast<double>(lanes[l - l0][s * kLanes + lane]);
    }
    for (int l = l0; l < l1; ++l) {
      if (d.NumAlleles[static_cast<std::size_t>(l)] != 2) continue;
      const double* sum = sums[l - l0];
      const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
      double f1 = m.P1[at], f2 = m.P2[at];
      NewtonFrequencies(sum[0], sum[1], sum[2], sum[3], sum[4], floor, f1, f2);
      out.P1[at] = f1;
      out.P1[at + 1] = 1.0 - f1;
      out.P2[at] = f2;
      out.P2[at + 1] = 1.0 - f2;
    }
    // Loci of more alleles: expected allele counts of each cluster, in
    // copy and individual order.
    std::vector<double> count1, count2;
    for (int l = l0; l < l1; ++l) {
      const int multi = k.MultiIndex[static_cast<std::size_t>(l)];
      if (multi < 0) continue;
      const int alleles = d.NumAlleles[static_cast<std::size_t>(l)];
      const std::size_t at = static_cast<std::size_t>(d.AlleleStart[static_cast<std::size_t>(l)]);
      count1.assign(static_cast<std::size_t>(alleles), 0.0);
      count2.assign(count1.size(), 0.0);
      for (int c = 0; c < k.C; ++c) {
        const uint16_t* row = MultiRow(k, multi, c);
        for (int i = 0; i < N; ++i) {
          const std::size_t ii = static_cast<std::size_t>(i);
          if (d.referenceFrequencies && !d.Fixed[ii]) continue;
          const int a = row[i];
          if (a == k.missingSlot) continue;
          const double q = out.Q[ii], q2 = 1.0 - q;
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
  BuildLayout(d, k, pool);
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
