// The per-locus regressions. The design shared by every locus (intercept,
// q, covariates) is orthonormalised once; at each locus only the dosage is
// projected on it, so a locus costs O(individuals x columns).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "assoc/assoc.h"
#include "engine/workers.h"

namespace {

// Tests each locus for association between its dosage and a trait, by least squares or, for a
// binary trait, by a score test with a full logistic refit where the score is strong enough. Both
// scans check the sample size and the design, prepare what the loci share, then visit the loci in
// parallel. Each locus writes its own element of out, and scratch space and failure counts are
// kept per worker, so no locking is needed. Designs and bases are stored column after column, n
// values each.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double Dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Removes from v its components along the k orthonormal columns of B, twice
// over, so that what is left is orthogonal to working precision.
void Project(const std::vector<double>& B, int n, int k, double* v) {
  for (int pass = 0; pass < 2; ++pass)
    for (int c = 0; c < k; ++c) {
      // The coefficient comes from v as already reduced by the earlier columns. With k = 0 v stays
      // as it is.
      const double* b = B.data() + static_cast<std::size_t>(c) * n;
      const double s = Dot(b, v, n);
      for (int i = 0; i < n; ++i) v[i] -= s * b[i];
    }
}

// An orthonormal basis of the columns of X (n x k, each scaled by `scale`
// when given); false when some column lies (nearly) in the span of those
// before it, and `column` names it.
bool Orthonormalise(const std::vector<double>& X, int n, int k, const double* scale, std::vector<double>& B,
                    int& column) {
  B.assign(static_cast<std::size_t>(n) * k, 0.0);
  for (int c = 0; c < k; ++c) {
    double* v = B.data() + static_cast<std::size_t>(c) * n;
    const double* x = X.data() + static_cast<std::size_t>(c) * n;
    for (int i = 0; i < n; ++i) v[i] = scale ? x[i] * scale[i] : x[i];
    const double before = std::sqrt(Dot(v, v, n));
    // v is itself column c of B, so just the c finished columns before it are passed.
    Project(B, n, c, v);
    const double norm = std::sqrt(Dot(v, v, n));
    // The limit is relative to the column's own length, so the units of a covariate do not matter.
    // Written as a negation, it also refuses a column of zeros and one holding NaN.
    if (!(norm > 1e-9 * before)) {
      column = c;
      return false;
    }
    for (int i = 0; i < n; ++i) v[i] /= norm;
  }
  return true;
}

// Cholesky factor of a symmetric positive definite k x k matrix, in place
// (lower triangle); false when it is not positive definite.
bool Cholesky(std::vector<double>& A, int k) {
  for (int c = 0; c < k; ++c) {
    // Entries above the diagonal are neither read nor cleared. For rows (4, 2) and (2, 5) the
    // factor is 2, then 2 / 2 = 1, then sqrt(5 - 1) = 2.
    double d = A[static_cast<std::size_t>(c) * k + c];
    for (int p = 0; p < c; ++p) d -= A[static_cast<std::size_t>(c) * k + p] * A[static_cast<std::size_t>(c) * k + p];
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    A[static_cast<std::size_t>(c) * k + c] = d;
    for (int r = c + 1; r < k; ++r) {
      double s = A[static_cast<std::size_t>(r) * k + c];
      for (int p = 0; p < c; ++p) s -= A[static_cast<std::size_t>(r) * k + p] * A[static_cast<std::size_t>(c) * k + p];
      A[static_cast<std::size_t>(r) * k + c] = s / d;
    }
  }
  return true;
}

// Solves L L' x = b in place with the factor of Cholesky.
void CholeskySolve(const std::vector<double>& L, int k, double* b) {
  // Forward through L, then backward through its transpose, whose entry (r, p) is read at (p, r).
  // With the factor 2, 1, 2 and b = (8, 8), the first loop gives (4, 2) and the second (1.5, 1).
  for (int r = 0; r < k; ++r) {
    double s = b[r];
    for (int p = 0; p < r; ++p) s -= L[static_cast<std::size_t>(r) * k + p] * b[p];
    b[r] = s / L[static_cast<std::size_t>(r) * k + r];
  }
  for (int r = k - 1; r >= 0; --r) {
    double s = b[r];
    for (int p = r + 1; p < k; ++p) s -= L[static_cast<std::size_t>(p) * k + r] * b[p];
    b[r] = s / L[static_cast<std::size_t>(r) * k + r];
  }
}

// Log-likelihood of one Bernoulli outcome at linear predictor eta.
double LogLikOne(double y, double eta) {
  // This is log(1 + exp(eta)) with the exponent kept at or below zero. At eta = 1000 it gives
  // 1000, where the direct form would overflow to infinity.
  const double log1pe = (eta > 0 ? eta : 0.0) + std::log1p(std::exp(-std::fabs(eta)));
  return y * eta - log1pe;
}

// Each branch takes exp of a number that is not positive; a large positive eta in the second form
// would give infinity over infinity.
double Logistic(double eta) { return eta >= 0 ? 1.0 / (1.0 + std::exp(-eta)) : std::exp(eta) / (1.0 + std::exp(eta)); }

// The dosage of the sample's individuals at locus j into d; returns its
// mean over them, added in sample order.
double DosageAt(const LocalAncestry& a, const std::vector<int>& column, int j, double* d) {
  // A row holds one dosage per individual of the ancestry, and column maps each sample position to
  // its place in that row, so the sample may be a subset in another order.
  const double* row = a.Dosage.data() + static_cast<std::size_t>(j) * a.inds;
  double sum = 0.0;
  for (std::size_t s = 0; s < column.size(); ++s) {
    d[s] = row[column[s]];
    sum += d[s];
  }
  return sum / static_cast<double>(column.size());
}

// Runs body(j, worker) for every locus on the pool, in blocks of loci.
void ForEachLocus(int loci, WorkerPool* pool, const std::function<void(int, int)>& body) {
  constexpr int kBlock = 64;
  // Rounded up so that the last block may be short: 130 loci make 3 blocks, the third with loci
  // 128 and 129.
  const long blocks = (loci + kBlock - 1) / kBlock;
  auto task = [&](long b, int worker) {
    for (int j = static_cast<int>(b) * kBlock; j < std::min(loci, static_cast<int>(b + 1) * kBlock); ++j)
      body(j, worker);
  };
  // Without a pool the calling thread does the work as worker 0, which agrees with Workers
  // returning 1.
  if (pool == nullptr) {
    for (long b = 0; b < blocks; ++b) task(b, 0);
    return;
  }
  Gate gate;
  RunTasks(*pool, gate, blocks, task, [] { return false; });
}

int Workers(WorkerPool* pool) { return pool ? pool->Workers() : 1; }

LocusTest EmptyTest(int n) {
  LocusTest t;
  t.n = n;
  // NaN marks a statistic as not computed; a scan that skips a locus leaves these fields alone.
  t.beta = t.se = t.stat = t.p = t.scoreZ = t.scoreP = t.lrt = t.lrtP = kNaN;
  return t;
}

// A dosage that the design explains to rounding (an uninformed stretch of
// genome, where the posterior is the prior q) has no test.
bool Explained(double residual, double total) { return !(residual > 1e-10 * total); }

}  // namespace

// The trait and the dosage are both cleared of the shared design, and a regression of one residual
// on the other then gives the same coefficient as the full model with k + 1 columns.
bool LinearScan(const Design& d, const std::vector<double>& y, const LocalAncestry& a, const std::vector<int>& column,
                std::vector<LocusTest>& out, std::string& problem, WorkerPool* pool) {
  const int n = d.n, k = d.k;
  // At least one residual degree of freedom must remain: n = 5 with k = 3 just passes, with df =
  // 1.
  if (n < k + 2) {
    problem = "the linear model has " + std::to_string(k + 1) + " coefficients but only " + std::to_string(n) +
              " individuals have the trait and every covariate";
    return false;
  }
  std::vector<double> B;
  int bad = 0;
  if (!Orthonormalise(d.X, n, k, nullptr, B, bad)) {
    problem = "column " + std::to_string(bad + 1) + " of the design is a combination of the columns before it";
    return false;
  }
  // The trait's residual is the same at every locus, so it is formed once, on a copy because
  // Project works in place.
  std::vector<double> ry(y);
  Project(B, n, k, ry.data());
  const double df = n - k - 1;
  out.assign(static_cast<std::size_t>(a.loci), EmptyTest(n));
  // One buffer per worker, its first half for the dosage and its second for the residuals.
  std::vector<std::vector<double>> work(static_cast<std::size_t>(Workers(pool)),
                                        std::vector<double>(static_cast<std::size_t>(2) * n));
  ForEachLocus(a.loci, pool, [&](int j, int worker) {
    double* dv = work[static_cast<std::size_t>(worker)].data();
    double* e = dv + n;
    LocusTest& t = out[static_cast<std::size_t>(j)];
    t.meanDosage = DosageAt(a, column, j, dv);
    // Taken before Project overwrites dv, since Explained compares what is left with the dosage's
    // original sum of squares.
    const double total = Dot(dv, dv, n);
    Project(B, n, k, dv);
    const double sdd = Dot(dv, dv, n);
    if (Explained(sdd, total)) return;
    const double beta = Dot(dv, ry.data(), n) / sdd;
    // Both ry and dv are already orthogonal to the design, so e is the residual of the full model.
    for (int i = 0; i < n; ++i) e[i] = ry[static_cast<std::size_t>(i)] - beta * dv[i];
    const double rss = Dot(e, e, n);
    t.beta = beta;
    // With rss = 96, df = 96 and sdd = 4 the standard error is sqrt(1 / 4) = 0.5, and a beta of 1
    // gives t = 2.
    t.se = std::sqrt(rss / df / sdd);
    t.stat = beta / t.se;
    t.p = StudentP(t.stat, df);
  });
  return true;
}

// Newton's method on the log-likelihood. On entry beta is the starting point and must hold k
// values; it is overwritten as the fit proceeds, even if the fit then fails. The outputs logLik
// and covariance are set only on success.
bool FitLogistic(const double* X, int n, int k, const double* y, std::vector<double>& beta, double& logLik,
                 std::vector<double>& covariance) {
  std::vector<double> eta(static_cast<std::size_t>(n)), info(static_cast<std::size_t>(k) * k),
      step(static_cast<std::size_t>(k));
  // Besides returning the log-likelihood, this leaves the predictors of b in eta, which
  // information reads. It must therefore run for a given b before the information there is formed.
  auto predictor = [&](const std::vector<double>& b) {
    double ll = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int c = 0; c < k; ++c) s += X[static_cast<std::size_t>(c) * n + i] * b[static_cast<std::size_t>(c)];
      eta[static_cast<std::size_t>(i)] = s;
      ll += LogLikOne(y[i], s);
    }
    return ll;
  };
  // The information X'WX and the score X'(y - mu) at the current eta.
  auto information = [&](double* score) {
    std::fill(info.begin(), info.end(), 0.0);
    if (score) std::fill(score, score + k, 0.0);
    for (int i = 0; i < n; ++i) {
      const double mu = Logistic(eta[static_cast<std::size_t>(i)]), w = mu * (1.0 - mu);
      for (int r = 0; r < k; ++r) {
        const double xr = X[static_cast<std::size_t>(r) * n + i];
        if (score) score[r] += xr * (y[i] - mu);
        for (int c = 0; c <= r; ++c)
          info[static_cast<std::size_t>(r) * k + c] += w * xr * X[static_cast<std::size_t>(c) * n + i];
      }
    }
    for (int r = 0; r < k; ++r)
      for (int c = r + 1; c < k; ++c)
        info[static_cast<std::size_t>(r) * k + c] = info[static_cast<std::size_t>(c) * k + r];
  };
  double ll = predictor(beta);
  bool converged = false;
  for (int iteration = 0; iteration < 100 && !converged; ++iteration) {
    // step first receives the score and is then solved in place into Newton's direction.
    information(step.data());
    // Fails when the weights mu(1 - mu) have shrunk so far that the information is no longer
    // positive definite, as can happen when a covariate separates the outcomes.
    if (!Cholesky(info, k)) return false;
    CholeskySolve(info, k, step.data());
    // Newton's step, halved while it lowers the likelihood.
    std::vector<double> next(beta);
    double nextLl = ll, scale = 1.0;
    // Leaving by break skips the halving, so scale stays at the factor that produced next: 0.25 if
    // the third try is accepted.
    for (int halving = 0; halving < 30; ++halving, scale *= 0.5) {
      for (int c = 0; c < k; ++c)
        next[static_cast<std::size_t>(c)] =
            beta[static_cast<std::size_t>(c)] + scale * step[static_cast<std::size_t>(c)];
      nextLl = predictor(next);
      // The small allowance lets a step through when rounding alone makes the likelihood look
      // lower, as it may close to the maximum.
      if (nextLl >= ll - 1e-12 * std::fabs(ll)) break;
    }
    double largest = 0.0;
    for (int c = 0; c < k; ++c)
      largest = std::max(largest, std::fabs(scale * step[static_cast<std::size_t>(c)]) /
                                      (1.0 + std::fabs(next[static_cast<std::size_t>(c)])));
    // Both the step and the likelihood must have settled. Dividing by 1 + |coefficient| makes the
    // step test absolute near zero and relative for large values: a coefficient of 9 may still
    // move by just under 1e-9.
    converged = largest < 1e-10 && std::fabs(nextLl - ll) < 1e-9 * (1.0 + std::fabs(ll));
    beta = next;
    ll = nextLl;
    if (!std::isfinite(ll)) return false;
  }
  if (!converged) return false;
  predictor(beta);
  // The information is built anew because Cholesky overwrote it, and it belonged to the
  // coefficients before the last step.
  information(nullptr);
  if (!Cholesky(info, k)) return false;
  covariance.assign(static_cast<std::size_t>(k) * k, 0.0);
  // Solving against each unit vector gives the columns of the inverse information, the covariance
  // of the coefficients.
  for (int c = 0; c < k; ++c) {
    double* col = covariance.data() + static_cast<std::size_t>(c) * k;
    col[c] = 1.0;
    CholeskySolve(info, k, col);
  }
  logLik = ll;
  return true;
}

// The null model is fitted once and each locus gets a score test from it; the costly refit is made
// only where the score p-value is at most refitLevel. A negative level turns refits off, as the
// null replicates do.
bool LogisticScan(const Design& d, const std::vector<double>& y, const LocalAncestry& a, const std::vector<int>& column,
                  double refitLevel, std::vector<LocusTest>& out, int& notConverged, std::string& problem,
                  WorkerPool* pool) {
  const int n = d.n, k = d.k;
  if (n < k + 2) {
    problem = "the logistic model has " + std::to_string(k + 1) + " coefficients but only " + std::to_string(n) +
              " individuals have the trait and every covariate";
    return false;
  }
  double cases = 0.0;
  for (double v : y) cases += v;
  // The sum counts the cases when y is coded 0 and 1. The bounds also keep the logarithm of the
  // starting intercept finite.
  if (cases < 1 || cases > n - 1) {
    problem = "a binary trait needs both values among the individuals tested";
    return false;
  }
  std::vector<double> B;
  int bad = 0;
  // This pass checks the design for a redundant column before any fitting; the loci are projected
  // on the weighted basis Bw instead.
  if (!Orthonormalise(d.X, n, k, nullptr, B, bad)) {
    problem = "column " + std::to_string(bad + 1) + " of the design is a combination of the columns before it";
    return false;
  }
  // The null fit, from the intercept of the overall case share.
  std::vector<double> beta0(static_cast<std::size_t>(k), 0.0), cov0;
  // Column 0 of the design must be the intercept. With 30 cases among 100 the start is log(30 /
  // 70), about -0.85.
  beta0[0] = std::log(cases / (n - cases));
  double ll0 = 0.0;
  if (!FitLogistic(d.X.data(), n, k, y.data(), beta0, ll0, cov0)) {
    problem = "the logistic model without the dosage does not converge (a covariate may separate the two values)";
    return false;
  }
  std::vector<double> mu(static_cast<std::size_t>(n)), root(static_cast<std::size_t>(n)),
      residual(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double eta = 0.0;
    for (int c = 0; c < k; ++c) eta += d.X[static_cast<std::size_t>(c) * n + i] * beta0[static_cast<std::size_t>(c)];
    mu[static_cast<std::size_t>(i)] = Logistic(eta);
    // Scaling by the square root of the weight turns the weighted projection into an ordinary one
    // on Bw.
    root[static_cast<std::size_t>(i)] =
        std::sqrt(mu[static_cast<std::size_t>(i)] * (1.0 - mu[static_cast<std::size_t>(i)]));
    residual[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i)] - mu[static_cast<std::size_t>(i)];
  }
  std::vector<double> Bw;
  if (!Orthonormalise(d.X, n, k, root.data(), Bw, bad)) {
    problem = "the weights of the logistic fit make column " + std::to_string(bad + 1) + " of the design redundant";
    return false;
  }
  out.assign(static_cast<std::size_t>(a.loci), EmptyTest(n));
  const int workers = Workers(pool);
  std::vector<std::vector<double>> work(static_cast<std::size_t>(workers),
                                        std::vector<double>(static_cast<std::size_t>(2) * n));
  std::vector<int> failures(static_cast<std::size_t>(workers), 0);
  ForEachLocus(a.loci, pool, [&](int j, int worker) {
    double* dv = work[static_cast<std::size_t>(worker)].data();
    double* av = dv + n;
    LocusTest& t = out[static_cast<std::size_t>(j)];
    t.meanDosage = DosageAt(a, column, j, dv);
    // The weighted copy goes to av because the unweighted dosage is still needed for the score and
    // for the refit.
    for (int i = 0; i < n; ++i) av[i] = root[static_cast<std::size_t>(i)] * dv[i];
    const double total = Dot(av, av, n);
    Project(Bw, n, k, av);
    const double v = Dot(av, av, n);
    if (Explained(v, total)) return;
    // The residuals of the null fit are orthogonal to the design at its maximum, so the dosage
    // needs no adjustment here; the variance v does account for the design.
    const double u = Dot(dv, residual.data(), n);
    // For example, u = 6 with v = 4 gives z = 3.
    t.scoreZ = u / std::sqrt(v);
    t.scoreP = NormalP(t.scoreZ);
    if (!(t.scoreP <= refitLevel)) return;
    // The full fit at a locus that passes: from the null fit, the dosage's
    // coefficient 0.
    std::vector<double> X1(d.X);
    // The columns lie one after the other, so appending the dosage makes it column k, the last.
    X1.insert(X1.end(), dv, dv + n);
    std::vector<double> beta1(beta0), cov1;
    beta1.push_back(0.0);
    double ll1 = 0.0;
    if (!FitLogistic(X1.data(), n, k + 1, y.data(), beta1, ll1, cov1)) {
      // The score results already stored stay; the Wald and likelihood-ratio fields remain NaN.
      ++failures[static_cast<std::size_t>(worker)];
      return;
    }
    t.beta = beta1[static_cast<std::size_t>(k)];
    // The last diagonal entry of a (k + 1) x (k + 1) matrix: index 15 of 16 for k = 3.
    t.se = std::sqrt(cov1[static_cast<std::size_t>(k) * (k + 1) + k]);
    t.stat = t.beta / t.se;
    t.p = NormalP(t.stat);
    // Rounding may put ll1 a hair below ll0 when the dosage adds nothing, hence the floor at zero.
    t.lrt = std::max(0.0, 2.0 * (ll1 - ll0));
    t.lrtP = ChiSquare1P(t.lrt);
  });
  notConverged = 0;
  for (int f : failures) notConverged += f;
  return true;
}
