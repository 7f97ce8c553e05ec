#include "report/gumbel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>

#include "common/format.h"

namespace {

constexpr double kEuler = 0.57721566490153286061;
constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Below this |z| the two-sided p-value is a normal double; beyond it the
// tail score comes from the asymptotic series of the normal tail.
constexpr double kSeriesFrom = 37.0;

// The scale's likelihood equation, scale - mean + (weighted mean of x with
// weights exp(-x / scale)) = 0, and its derivative in the scale, 1 + (the
// weighted variance of x) / scale^2. Its left side rises strictly with the
// scale, so the root is unique. Weights are taken relative to the smallest
// x, so that none overflows and the largest is 1.
double ScaleEquation(const std::vector<double>& x, double low, double mean, double scale, double& derivative) {
  double weights = 0.0, weighted = 0.0, squares = 0.0;
  for (double v : x) {
    const double w = std::exp(-(v - low) / scale);
    weights += w;
    weighted += w * (v - low);
    squares += w * (v - low) * (v - low);
  }
  const double m = weighted / weights;
  derivative = 1.0 + (squares / weights - m * m) / (scale * scale);
  return scale - mean + low + m;
}

// Maximum-likelihood location and scale of a Gumbel sample; false when the
// values are all equal.
bool GumbelEstimates(const std::vector<double>& x, double& location, double& scale) {
  double sum = 0.0;
  for (double v : x) sum += v;
  const double mean = sum / static_cast<double>(x.size());
  const double low = *std::min_element(x.begin(), x.end());
  if (!(mean - low > 0.0)) return false;
  // The equation is negative near 0 and at least 0 at mean - low (the
  // weighted mean is never below the smallest x): Newton steps kept inside
  // that bracket, halving it where a step would leave it.
  double a = 0.0, b = mean - low, m = 0.5 * b;
  for (int k = 0; k < 200; ++k) {
    double derivative = 1.0;
    const double f = ScaleEquation(x, low, mean, m, derivative);
    if (f < 0.0)
      a = m;
    else
      b = m;
    double next = m - f / derivative;
    if (!(next > a && next < b)) next = 0.5 * (a + b);
    const bool done = std::fabs(next - m) <= 1e-15 * m || b - a <= 1e-15 * b;
    m = next;
    if (done) break;
  }
  scale = m;
  double weights = 0.0;
  for (double v : x) weights += std::exp(-(v - low) / scale);
  location = low - scale * std::log(weights / static_cast<double>(x.size()));
  return true;
}

// Simulated standard Gumbel samples whose estimates make up the predictive
// law. Their number falls as n grows (the estimates then scatter less, so
// fewer of them give the same precision), which bounds the work; a few
// thousand are needed for 20 to 100 replicates, as the mean tail is
// dominated by the samples of smallest scale.
int ReferenceSamples(int n) { return std::clamp(400000 / std::max(n, 1), 200, 5000); }

// The tabulated law reaches this far into the tail (P about e^-40 s); beyond
// it the mean is taken over the estimates at every call.
constexpr double kTableEnd = 40.0;
constexpr double kTableStep = 0.05;

// The mean Gumbel tail at q over the estimates, and its derivative in q.
void MeanTail(const std::vector<double>& estimates, double q, double& tail, double& derivative) {
  double sum = 0.0, slope = 0.0;
  for (std::size_t k = 0; k + 1 < estimates.size(); k += 2) {
    const double e = std::exp(-(estimates[k] + estimates[k + 1] * q));
    sum += -std::expm1(-e);
    slope += -estimates[k + 1] * e * std::exp(-e);
  }
  const double count = static_cast<double>(estimates.size() / 2);
  tail = sum / count;
  derivative = slope / count;
}

// The predictive law for n replicates: a fixed draw of the random engine
// (whose output the C++ standard fixes), so that every machine gets the same
// figures. Kept once made, as every statistic of a run has the same number
// of replicates.
std::shared_ptr<const PredictiveLaw> MakePredictiveLaw(int n) {
  static std::vector<std::shared_ptr<const PredictiveLaw>> made;
  for (const auto& law : made)
    if (law->n == n) return law;
  auto law = std::make_shared<PredictiveLaw>();
  law->n = n;
  std::mt19937_64 engine(0x9e3779b97f4a7c15ULL);
  std::vector<double> y(static_cast<std::size_t>(n));
  const int samples = ReferenceSamples(n);
  double low = 0.0;
  for (int k = 0; k < samples; ++k) {
    for (double& v : y) {
      const double u = (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53;
      v = -std::log(-std::log(u));
    }
    double location = 0.0, scale = 1.0;
    if (!GumbelEstimates(y, location, scale)) continue;  // all equal: not at 53 bits
    law->estimates.push_back(location);
    law->estimates.push_back(scale);
    // Where location + scale q <= -4 the tail 1 - exp(-e^4 ...) is 1 in
    // double precision: below the lowest such q, P is exactly 1.
    low = std::min(low, (-4.0 - location) / scale);
  }
  law->step = kTableStep;
  law->low = std::floor(low / kTableStep) * kTableStep;
  const int nodes = static_cast<int>(std::ceil((kTableEnd - law->low) / kTableStep)) + 1;
  for (int i = 0; i < nodes; ++i) {
    double tail = 0.0, derivative = 0.0;
    MeanTail(law->estimates, law->low + i * kTableStep, tail, derivative);
    law->logTail.push_back(std::log(tail));
    law->slope.push_back(derivative / tail);
  }
  made.push_back(law);
  return law;
}

// P(score >= location + scale * q) for the next null genome: the Gumbel tail
// at q averaged over the law's estimates (from its table by cubic Hermite
// interpolation of ln P where it has one), or the plain tail without a law.
// 1 - exp(-exp(-y)) is written so that tiny probabilities keep their digits.
double PredictiveTail(const PredictiveLaw* law, double q) {
  if (q == kInf) return 0.0;
  if (law == nullptr) return -std::expm1(-std::exp(-q));
  if (q <= law->low) return 1.0;
  // Beyond the table (checked before the index is formed, as q may be
  // near the largest double).
  const double x = (q - law->low) / law->step;
  if (!(x < static_cast<double>(law->logTail.size() - 1))) {
    double tail = 0.0, derivative = 0.0;
    MeanTail(law->estimates, q, tail, derivative);
    return tail;
  }
  const std::size_t i = static_cast<std::size_t>(x);
  const double t = x - static_cast<double>(i), h = law->step;
  const double h00 = (1.0 + 2.0 * t) * (1.0 - t) * (1.0 - t), h10 = t * (1.0 - t) * (1.0 - t);
  const double h01 = t * t * (3.0 - 2.0 * t), h11 = t * t * (t - 1.0);
  return std::exp(h00 * law->logTail[i] + h10 * h * law->slope[i] + h01 * law->logTail[i + 1] +
                  h11 * h * law->slope[i + 1]);
}

// The q at which PredictiveTail is alpha: it falls strictly with q.
double PredictiveQuantile(const PredictiveLaw* law, double alpha) {
  const double plugIn = -std::log(-std::log1p(-alpha));
  double lo = plugIn - 1.0, hi = plugIn + 1.0;
  for (int k = 0; k < 200 && PredictiveTail(law, lo) < alpha; ++k) lo -= 1.0;
  for (int k = 0; k < 200 && PredictiveTail(law, hi) > alpha; ++k) hi += 1.0;
  for (int k = 0; k < 200 && hi - lo > 1e-13 * std::max(1.0, std::fabs(hi)); ++k) {
    const double m = 0.5 * (lo + hi);
    if (PredictiveTail(law, m) > alpha)
      lo = m;
    else
      hi = m;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

double TailScore(double z) {
  const double a = std::fabs(z);
  if (std::isnan(a)) return a;
  if (a == kInf) return kInf;
  if (a < kSeriesFrom) return -std::log(std::erfc(a / std::sqrt(2.0)));
  // P(|Z| >= a) = sqrt(2 / pi) exp(-a^2 / 2) / a * (1 - 1/a^2 + 3/a^4 - ...).
  const double r = 1.0 / (a * a);
  const double series = r * (-1.0 + r * (3.0 + r * (-15.0 + r * (105.0 + r * -945.0))));
  return 0.5 * a * a + std::log(a) + 0.5 * std::log(kPi / 2.0) - std::log1p(series);
}

namespace {
// d TailScore / d|z| = 2 phi(z) / P(|Z| >= z), taken through logarithms.
double TailScoreSlope(double z) { return std::exp(std::log(2.0 / std::sqrt(2.0 * kPi)) - 0.5 * z * z + TailScore(z)); }
}  // namespace

double TailScoreZ(double score) {
  if (std::isnan(score)) return score;
  if (!(score > 0.0)) return 0.0;
  if (score == kInf) return kInf;
  // TailScore rises with |z| and passes `score` before sqrt(2 score) + 2:
  // Newton steps kept inside that bracket, halving it where a step would
  // leave it.
  double lo = 0.0, hi = std::sqrt(2.0 * score) + 2.0, z = std::sqrt(2.0 * score);
  for (int k = 0; k < 200; ++k) {
    const double f = TailScore(z) - score;
    if (f < 0.0)
      lo = z;
    else
      hi = z;
    double next = z - f / TailScoreSlope(z);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    const bool done = std::fabs(next - z) <= 1e-15 * z || hi - lo <= 1e-15 * hi;
    z = next;
    if (done) break;
  }
  return z;
}

GumbelFit FitGumbel(const std::vector<double>& extremes, int minimum) {
  GumbelFit fit;
  std::vector<double> x;
  for (double e : extremes) {
    if (!std::isfinite(e)) {
      fit.why = "an extreme is not a finite number";
      return fit;
    }
    x.push_back(TailScore(e));
  }
  fit.n = static_cast<int>(x.size());
  if (fit.n < minimum) {
    fit.why = Format("%d replicates; a fit needs at least %d", fit.n, minimum);
    return fit;
  }
  if (!GumbelEstimates(x, fit.location, fit.scale)) {
    fit.why = "every replicate has the same extreme";
    return fit;
  }
  // Inverse of the expected information of n observations.
  const double s2n = fit.scale * fit.scale / fit.n;
  fit.locationSe = std::sqrt(s2n * (1.0 + 6.0 * (1.0 - kEuler) * (1.0 - kEuler) / (kPi * kPi)));
  fit.scaleSe = std::sqrt(s2n * 6.0 / (kPi * kPi));
  fit.covariance = s2n * 6.0 * (1.0 - kEuler) / (kPi * kPi);
  fit.law = MakePredictiveLaw(fit.n);
  fit.ok = true;
  return fit;
}

double GumbelExceedance(const GumbelFit& fit, double x) {
  const double score = TailScore(x);
  if (std::isnan(score)) return score;
  return PredictiveTail(fit.law.get(), score == kInf ? kInf : (score - fit.location) / fit.scale);
}

double GumbelThreshold(const GumbelFit& fit, double alpha) {
  return TailScoreZ(fit.location + fit.scale * PredictiveQuantile(fit.law.get(), alpha));
}

double GumbelThresholdSe(const GumbelFit& fit, double alpha) {
  const double q = PredictiveQuantile(fit.law.get(), alpha);
  const double scoreSe =
      std::sqrt(fit.locationSe * fit.locationSe + q * q * fit.scaleSe * fit.scaleSe + 2.0 * q * fit.covariance);
  return scoreSe / TailScoreSlope(TailScoreZ(fit.location + fit.scale * q));
}
