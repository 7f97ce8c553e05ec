/*
 * Computes, for one individual at a time, the probability of each ancestral population at each
 * locus with a scaled forward-backward pass. Phased data run one chain per allele copy with
 * MAXPOPS states; unphased data run one joint chain over the population pairs of both copies. The
 * forward pass writes the scale factors that the backward pass reads, so it must come first; the
 * product of both is then normalised into posteriors. Scratch rows belong to the thread, while the
 * other work arrays come from the caller, so concurrent calls need separate ones.
 */
#include "vendalor/hmm.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "vendalor/driver.h"

namespace {

// Rows reused by every call, grown only when MAXPOPS grows: the kernels of
// one locus, its emission factors and emissions, and the conditional weights.
struct Scratch {
  std::vector<double> kernels;
  std::vector<double> emissions;
  // Holds the unnormalised products of one locus, up to MAXPOPS * MAXPOPS of them for unphased
  // data.
  std::vector<double> weights;
  // Allele factors by population, one row for each listed allele; the phased backward pass uses
  // only `first`, for the locus after the current one.
  std::vector<float> first, second;
};

// Callers on one thread share the same rows, so their contents do not survive another pass.
// Pointers into them stay valid until a call with a larger MAXPOPS makes them grow.
Scratch& Rows() {
  thread_local Scratch rows;
  const std::size_t pops = MAXPOPS > 0 ? static_cast<std::size_t>(MAXPOPS) : 0;
  // The three matrices grow together, so the size of one speaks for the others.
  if (rows.kernels.size() < pops * pops) {
    rows.kernels.resize(pops * pops);
    rows.emissions.resize(pops * pops);
    rows.weights.resize(pops * pops);
  }
  if (rows.first.size() < pops) {
    rows.first.resize(pops);
    rows.second.resize(pops);
  }
  return rows;
}

// ScaleFactors, phased: locus, copy.
std::size_t PhasedScaleIndex(int locus, int copy) { return static_cast<std::size_t>(locus) * LINES + copy; }

// The chance that the ancestry of a copy is carried over from locus j - 1 to
// locus j without a redraw; a negative distance cuts the chain.
double CarryOver(int j, int i, const double* R, const double* MapDistances) {
  // With R of 2 and a distance of 0.05 the chance is exp(-0.1), about 0.905. A cut chain returns
  // 0, which makes the kernel q[k] whatever came before, as at a first locus.
  const double d = MapDistances[j];
  return d < 0 ? 0.0 : std::exp(-R[i] * d);
}

// The kernel from the carry-over chance e: a redraw from the admixture
// proportions q, or the previous population kept.
double KernelFromCarryOver(double e, int k, int m, const double* q) {
  // With e = 0.9 and q = (0.3, 0.7), population 0 stays with 0.9 + 0.1 * 0.3 = 0.93 and changes to
  // 1 with 0.1 * 0.7 = 0.07. A redraw may pick the same population again, hence the second term.
  // Over k the values sum to 1 if q does.
  return k == m ? e + (1 - e) * q[k] : (1 - e) * q[k];
}

// kernels[k * MAXPOPS + m] = Kernel(j, i, k, m): population k at locus j
// after population m at locus j - 1.
void FillKernels(double* kernels, int j, int i, const double* Q, const double* R, const double* MapDistances) {
  // The carry-over chance is the same for each pair of populations, so the exponential is taken
  // once per locus.
  const double e = CarryOver(j, i, R, MapDistances);
  const double* q = Q + QIndex(i, 0);
  for (int k = 0; k < MAXPOPS; ++k)
    for (int m = 0; m < MAXPOPS; ++m) kernels[k * MAXPOPS + m] = KernelFromCarryOver(e, k, m, q);
}

// The emission factor of allele g at locus j in population k, held in single
// precision; a missing allele explains nothing.
float Factor(const double* P, int j, int k, int g) {
  // MISSING is tested first because it must not be used as an allele index into P. A factor of 1
  // in each population leaves the locus to be inferred from its neighbours.
  return g == MISSING ? 1.0f : static_cast<float>(P[PIndex(j, k, g)]);
}

// The single-precision factors of both listed alleles of individual i at
// locus j, for every population.
void FillFactors(Scratch& rows, const double* P, const int* Genotypes, int i, int j) {
  const int a = Genotypes[GenoIndex(i, 0, j)];
  const int b = Genotypes[GenoIndex(i, 1, j)];
  for (int k = 0; k < MAXPOPS; ++k) {
    rows.first[k] = Factor(P, j, k, a);
    rows.second[k] = Factor(P, j, k, b);
  }
}

// emissions[k * MAXPOPS + l] = E_j(k, l) from the factors of the locus; the
// independent-phase model weighs both assignments of the alleles to the
// copies by phi.
void FillEmissions(Scratch& rows, bool independent, double phi) {
  // With phi = 0.8, u = (0.5, 0.1) and v = (0.2, 0.6), the pair (0, 1) gets 0.8 * 0.5 * 0.6 + 0.2
  // * 0.2 * 0.1 = 0.244. The other model ignores phi here and applies it to the transitions
  // instead.
  const float* u = rows.first.data();
  const float* v = rows.second.data();
  for (int k = 0; k < MAXPOPS; ++k)
    for (int l = 0; l < MAXPOPS; ++l)
      rows.emissions[k * MAXPOPS + l] = independent
                                            ? phi * static_cast<double>(u[k]) * static_cast<double>(v[l]) +
                                                  (1 - phi) * static_cast<double>(v[k]) * static_cast<double>(u[l])
                                            : static_cast<double>(u[k]) * static_cast<double>(v[l]);
}

// Scales the forward values of one locus (and copy) to sum to 1 and returns
// the scale factor.
double ScaleStates(double* values, std::size_t first, std::size_t count) {
  // Without scaling the values would shrink with each locus until they underflow. If no state
  // explains the locus the total is 0, the factor infinite and the values NaN, which Normalise
  // later catches.
  double total = 0.0;
  for (std::size_t x = 0; x < count; ++x) total += values[first + x];
  const double s = 1 / total;
  for (std::size_t x = 0; x < count; ++x) values[first + x] = s * values[first + x];
  return s;
}

// Each copy is a chain of its own with its own scale factors; the copies share only the kernel,
// which does not depend on the copy.
void PhasedForward(int i, double* ForwardProbs, const int* Genotypes, const double* MapDistances, const double* P,
                   const double* Q, const double* R, double* ScaleFactors) {
  Scratch& rows = Rows();
  const double* q = Q + QIndex(i, 0);
  for (int j = 0; j < NUMLOCI; ++j) {
    if (j > 0) FillKernels(rows.kernels.data(), j, i, Q, R, MapDistances);
    for (int h = 0; h < LINES; ++h) {
      const int g = Genotypes[GenoIndex(i, h, j)];
      for (int k = 0; k < MAXPOPS; ++k) {
        if (j == 0) {
          // The first locus has no predecessor, so the admixture proportions serve as the starting
          // distribution.
          ForwardProbs[PhasedWorkIndex(0, h, k)] = q[k] * static_cast<double>(Factor(P, 0, k, g));
          continue;
        }
        // The sum is rounded to single precision after each term, so changing its type or the
        // order of the terms changes the last digits of the results.
        float sum = 0.0f;
        for (int m = 0; m < MAXPOPS; ++m)
          sum = static_cast<float>(static_cast<double>(sum) +
                                   rows.kernels[k * MAXPOPS + m] * ForwardProbs[PhasedWorkIndex(j - 1, h, m)]);
        ForwardProbs[PhasedWorkIndex(j, h, k)] = static_cast<double>(Factor(P, j, k, g)) * static_cast<double>(sum);
      }
      ScaleFactors[PhasedScaleIndex(j, h)] = ScaleStates(ForwardProbs, PhasedWorkIndex(j, h, 0), MAXPOPS);
    }
  }
}

// The state is a pair (k, l), the populations of the first and the second copy, so each locus
// after the first sums over MAXPOPS to the fourth power terms.
void UnphasedForward(const double* PhaseInfo, bool independent, int i, double* ForwardProbs, const int* Genotypes,
                     const double* MapDistances, const double* P, const double* Q, const double* R,
                     double* ScaleFactors) {
  Scratch& rows = Rows();
  const double* q = Q + QIndex(i, 0);
  // The pointer can be taken before the kernels are filled, because Rows has already sized them
  // and FillKernels writes in place.
  const double* T = rows.kernels.data();
  const int K = MAXPOPS;
  for (int j = 0; j < NUMLOCI; ++j) {
    const double phi = PhaseInfo[PhaseIndex(i, j)];
    FillFactors(rows, P, Genotypes, i, j);
    FillEmissions(rows, independent, phi);
    if (j > 0) FillKernels(rows.kernels.data(), j, i, Q, R, MapDistances);
    for (int k = 0; k < K; ++k) {
      for (int l = 0; l < K; ++l) {
        const double E = rows.emissions[k * K + l];
        double& out = ForwardProbs[UnphasedWorkIndex(j, k, l)];
        if (j == 0) {
          out = q[k] * q[l] * E;
        } else if (independent) {
          // Here the copies move independently, so the transition is a plain product of two
          // kernels; the phase uncertainty is already in E.
          float sum = 0.0f;
          for (int m = 0; m < K; ++m)
            for (int n = 0; n < K; ++n)
              sum = static_cast<float>(static_cast<double>(sum) +
                                       T[k * K + m] * T[l * K + n] * ForwardProbs[UnphasedWorkIndex(j - 1, m, n)]);
          out = E * static_cast<double>(sum);
        } else {
          // With weight 1 - phi the two copies exchange their histories.
          double sum = 0.0;
          for (int m = 0; m < K; ++m)
            for (int n = 0; n < K; ++n) {
              // In the second term k follows n and l follows m, so the copies swap. With phi = 1
              // only the straight term is left, with phi = 0 only the swapped one.
              const double tr = phi * T[k * K + m] * T[l * K + n] + (1 - phi) * T[k * K + n] * T[l * K + m];
              sum += tr * ForwardProbs[UnphasedWorkIndex(j - 1, m, n)];
            }
          out = E * sum;
        }
      }
    }
    // The pairs form one distribution, so the locus has a single scale factor, unlike the phased
    // case with one per copy.
    ScaleFactors[j] = ScaleStates(ForwardProbs, UnphasedWorkIndex(j, 0, 0), static_cast<std::size_t>(K) * K);
  }
}

// Needs the scale factors of the forward pass over the same individual. Reusing them keeps the
// values in a workable range, and their common factor cancels when the posteriors are normalised.
void PhasedBackward(int i, double* BackwardProbs, const int* Genotypes, const double* MapDistances, const double* P,
                    const double* Q, const double* R, const double* ScaleFactors) {
  Scratch& rows = Rows();
  const int L = NUMLOCI;
  // Without loci there is no last one to start from, and index L - 1 would lie before the arrays.
  if (L <= 0) return;
  for (int h = 0; h < LINES; ++h)
    for (int k = 0; k < MAXPOPS; ++k)
      BackwardProbs[PhasedWorkIndex(L - 1, h, k)] = ScaleFactors[PhasedScaleIndex(L - 1, h)];
  for (int j = L - 2; j >= 0; --j) {
    // Moving from j to j + 1 uses the kernel, and below the genotype, of j + 1, because both are
    // stored at the locus entered.
    FillKernels(rows.kernels.data(), j + 1, i, Q, R, MapDistances);
    for (int h = 0; h < LINES; ++h) {
      const int g = Genotypes[GenoIndex(i, h, j + 1)];
      for (int m = 0; m < MAXPOPS; ++m) rows.first[m] = Factor(P, j + 1, m, g);
      const double s = ScaleFactors[PhasedScaleIndex(j, h)];
      for (int k = 0; k < MAXPOPS; ++k) {
        // The kernel is read as [m][k], with the later population first, so here the sum runs over
        // where the chain goes, while the forward pass sums over where it came from.
        float sum = 0.0f;
        for (int m = 0; m < MAXPOPS; ++m)
          sum = static_cast<float>(static_cast<double>(sum) + rows.kernels[m * MAXPOPS + k] *
                                                                  static_cast<double>(rows.first[m]) *
                                                                  BackwardProbs[PhasedWorkIndex(j + 1, h, m)]);
        BackwardProbs[PhasedWorkIndex(j, h, k)] = s * static_cast<double>(sum);
      }
    }
  }
}

// Mirrors the unphased forward pass and must use the same phase model, or the two halves would
// describe different chains.
void UnphasedBackward(const double* PhaseInfo, bool independent, int i, double* BackwardProbs, const int* Genotypes,
                      const double* MapDistances, const double* P, const double* Q, const double* R,
                      const double* ScaleFactors) {
  Scratch& rows = Rows();
  const int L = NUMLOCI;
  const int K = MAXPOPS;
  if (L <= 0) return;
  const double* T = rows.kernels.data();
  const float* u = rows.first.data();
  const float* v = rows.second.data();
  // Nothing follows the last locus, so each pair starts from the same value, the scale factor
  // alone.
  for (int k = 0; k < K; ++k)
    for (int l = 0; l < K; ++l) BackwardProbs[UnphasedWorkIndex(L - 1, k, l)] = ScaleFactors[L - 1];
  for (int j = L - 2; j >= 0; --j) {
    // Transition and emission are those of the locus entered next.
    const double phi = PhaseInfo[PhaseIndex(i, j + 1)];
    FillFactors(rows, P, Genotypes, i, j + 1);
    FillEmissions(rows, independent, phi);
    FillKernels(rows.kernels.data(), j + 1, i, Q, R, MapDistances);
    // Transition and emission come from j + 1, but the scale factor is that of j, the locus being
    // written.
    const double s = ScaleFactors[j];
    for (int k = 0; k < K; ++k) {
      for (int l = 0; l < K; ++l) {
        float sum = 0.0f;
        for (int m = 0; m < K; ++m)
          for (int n = 0; n < K; ++n) {
            const double next = BackwardProbs[UnphasedWorkIndex(j + 1, m, n)];
            if (independent) {
              // The emission already weighs both allele assignments by phi, so the transition must
              // not apply phi again.
              sum = static_cast<float>(static_cast<double>(sum) +
                                       T[m * K + k] * T[n * K + l] * rows.emissions[m * K + n] * next);
            } else {
              // The forward transition seen from the earlier locus: straight, m follows k and n
              // follows l; swapped, m follows l and n follows k.
              const double tr = phi * T[m * K + k] * T[n * K + l] + (1 - phi) * T[m * K + l] * T[n * K + k];
              sum = static_cast<float>(static_cast<double>(sum) +
                                       tr * static_cast<double>(u[m]) * static_cast<double>(v[n]) * next);
            }
          }
        BackwardProbs[UnphasedWorkIndex(j, k, l)] = s * static_cast<double>(sum);
      }
    }
  }
}

// Normalises the product of forward and backward values over the `count`
// states from `first` into CondProbs; a locus that no state explains ends the
// run.
void Normalise(const double* ForwardProbs, const double* BackwardProbs, double* CondProbs, std::size_t first,
               std::size_t count, double* w) {
  // Guards against underflow of the total; obtained at run time.
  const double tiny = std::sqrt(1e-100);
  double S = 0.0;
  for (std::size_t x = 0; x < count; ++x) {
    w[x] = ForwardProbs[first + x] * BackwardProbs[first + x];
    S += w[x];
  }
  // Products of 3e-60 and 1e-60 sum to less than 1e-50, so they become 3e-10 and 1e-10 and give
  // 0.75 and 0.25. Dividing all of them by the same number leaves their ratios unchanged.
  if (S < tiny)
    for (std::size_t x = 0; x < count; ++x) w[x] = w[x] / tiny;
  double total = 0.0;
  for (std::size_t x = 0; x < count; ++x) total += w[x];
  // Written as a negation so that a NaN total stops the run as well as a total of 0.
  if (!(total > 0)) {
    std::printf("Zero likelihood! \n\n");
    Kill();
  }
  for (std::size_t x = 0; x < count; ++x) CondProbs[first + x] = w[x] / total;
}

}  // namespace

// Gives a single transition by the same formula that fills the rows, so both agree; it takes the
// exponential anew on each call.
double Kernel(int j, int i, int k, int m, const double* Q, const double* R, const double* MapDistances) {
  return KernelFromCarryOver(CarryOver(j, i, R, MapDistances), k, m, Q + QIndex(i, 0));
}

// PhaseInfo and PhaseModel are read only for unphased data. A PhaseModel of 1 puts the phase
// uncertainty into the emissions; another value puts it into the transitions.
void MyForward(const double* PhaseInfo, const int* PhaseModel, int i, double* ForwardProbs, const int* Genotypes,
               const double* MapDistances, const double* P, const double* Q, const double* R, double* ScaleFactors) {
  if (PHASED != 0) {
    PhasedForward(i, ForwardProbs, Genotypes, MapDistances, P, Q, R, ScaleFactors);
  } else {
    // The unphased pass reads exactly two alleles per locus, so another ploidy has to stop here.
    RequireDiploid();
    UnphasedForward(PhaseInfo, PhaseModel[i] == 1, i, ForwardProbs, Genotypes, MapDistances, P, Q, R, ScaleFactors);
  }
}

// Must be given the same arguments as MyForward and the scale factors it wrote; PHASED decides the
// layout of both work arrays.
void MyBackward(const double* PhaseInfo, const int* PhaseModel, int i, double* BackwardProbs, const int* Genotypes,
                const double* MapDistances, const double* P, const double* Q, const double* R,
                const double* ScaleFactors) {
  if (PHASED != 0) {
    PhasedBackward(i, BackwardProbs, Genotypes, MapDistances, P, Q, R, ScaleFactors);
  } else {
    RequireDiploid();
    UnphasedBackward(PhaseInfo, PhaseModel[i] == 1, i, BackwardProbs, Genotypes, MapDistances, P, Q, R, ScaleFactors);
  }
}

// Expects both passes to be complete for the same individual. The unit normalised to 1 is one copy
// at one locus for phased data, and the whole set of pairs at one locus otherwise.
void MyConditional(const double* ForwardProbs, const double* BackwardProbs, double* CondProbs) {
  Scratch& rows = Rows();
  if (PHASED != 0) {
    for (int h = 0; h < LINES; ++h)
      for (int j = 0; j < NUMLOCI; ++j)
        Normalise(ForwardProbs, BackwardProbs, CondProbs, PhasedWorkIndex(j, h, 0), MAXPOPS, rows.weights.data());
  } else {
    const std::size_t states = static_cast<std::size_t>(MAXPOPS) * MAXPOPS;
    for (int j = 0; j < NUMLOCI; ++j)
      Normalise(ForwardProbs, BackwardProbs, CondProbs, UnphasedWorkIndex(j, 0, 0), states, rows.weights.data());
  }
}

void MyHMM(int i, const IndividualRecord* Individual, double* LocusAncestry, const double* R,
           const double* MapDistances, double* ForwardProbs, double* BackwardProbs, double* CondProbs,
           double* ScaleFactors, const double* PhaseInfo, const double* P, const double* Q, const int* Genotypes,
           const int* PhaseModel) {
  // An individual of known population keeps its ancestry as given.
  if (USEPOPINFO != 0 && Individual[i].PopFlag != 0) return;
  MyForward(PhaseInfo, PhaseModel, i, ForwardProbs, Genotypes, MapDistances, P, Q, R, ScaleFactors);
  MyBackward(PhaseInfo, PhaseModel, i, BackwardProbs, Genotypes, MapDistances, P, Q, R, ScaleFactors);
  MyConditional(ForwardProbs, BackwardProbs, CondProbs);
  // The work arrays have no index for the individual, so the posteriors must be copied out before
  // the next individual overwrites them.
  for (int j = 0; j < NUMLOCI; ++j) {
    if (PHASED != 0) {
      for (int h = 0; h < LINES; ++h)
        for (int k = 0; k < MAXPOPS; ++k)
          LocusAncestry[PhasedAncestryIndex(i, h, j, k)] = CondProbs[PhasedWorkIndex(j, h, k)];
    } else {
      // State (k, l) is stored under row l and population k, so the whole joint distribution is
      // kept, not a separate one per copy.
      for (int k = 0; k < MAXPOPS; ++k)
        for (int l = 0; l < MAXPOPS; ++l)
          LocusAncestry[UnphasedAncestryIndex(i, l, j, k)] = CondProbs[UnphasedWorkIndex(j, k, l)];
    }
  }
}
