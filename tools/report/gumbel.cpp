#include "report/gumbel.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"

namespace {

constexpr double kEuler = 0.57721566490153286061;
constexpr double kPi = 3.14159265358979323846;

// The scale's likelihood equation, scale - mean + (weighted mean of x with
// weights exp(-x / scale)) = 0. Its left side rises strictly with the scale,
// so the root is unique. Weights are taken relative to the smallest x, so
// that none overflows and the largest is 1.
double ScaleEquation(const std::vector<double>& x, double low, double mean, double scale) {
  double weights = 0.0, weighted = 0.0;
  for (double v : x) {
    const double w = std::exp(-(v - low) / scale);
    weights += w;
    weighted += w * v;
  }
  return scale - mean + weighted / weights;
}

}  // namespace

GumbelFit FitGumbel(const std::vector<double>& extremes, int minimum) {
  GumbelFit fit;
  std::vector<double> x;
  for (double e : extremes) {
    if (!std::isfinite(e)) {
      fit.why = "an extreme is not a finite number";
      return fit;
    }
    x.push_back(std::fabs(e));
  }
  fit.n = static_cast<int>(x.size());
  if (fit.n < minimum) {
    fit.why = Format("%d replicates; a fit needs at least %d", fit.n, minimum);
    return fit;
  }
  double sum = 0.0;
  for (double v : x) sum += v;
  const double mean = sum / fit.n;
  const double low = *std::min_element(x.begin(), x.end());
  if (mean - low <= 0.0) {
    fit.why = "every replicate has the same extreme";
    return fit;
  }
  // The equation is negative near 0 and at least 0 at mean - low (the
  // weighted mean is never below the smallest x): bisect between them.
  double a = 0.0, b = mean - low;
  for (int k = 0; k < 200 && b - a > 1e-15 * b; ++k) {
    const double m = 0.5 * (a + b);
    if (m <= 0.0 || ScaleEquation(x, low, mean, m) < 0.0)
      a = m;
    else
      b = m;
  }
  const double scale = 0.5 * (a + b);
  double weights = 0.0;
  for (double v : x) weights += std::exp(-(v - low) / scale);
  fit.scale = scale;
  fit.location = low - scale * std::log(weights / fit.n);
  // Inverse of the expected information of n observations.
  const double s2n = scale * scale / fit.n;
  fit.locationSe = std::sqrt(s2n * (1.0 + 6.0 * (1.0 - kEuler) * (1.0 - kEuler) / (kPi * kPi)));
  fit.scaleSe = std::sqrt(s2n * 6.0 / (kPi * kPi));
  fit.covariance = s2n * 6.0 * (1.0 - kEuler) / (kPi * kPi);
  fit.ok = true;
  return fit;
}

double GumbelExceedance(const GumbelFit& fit, double x) {
  // 1 - exp(-exp(-y)), written so that tiny tail probabilities keep their
  // digits.
  return -std::expm1(-std::exp(-(std::fabs(x) - fit.location) / fit.scale));
}

namespace {
double ReducedQuantile(double alpha) { return -std::log(-std::log1p(-alpha)); }
}  // namespace

double GumbelThreshold(const GumbelFit& fit, double alpha) { return fit.location + fit.scale * ReducedQuantile(alpha); }

double GumbelThresholdSe(const GumbelFit& fit, double alpha) {
  const double y = ReducedQuantile(alpha);
  return std::sqrt(fit.locationSe * fit.locationSe + y * y * fit.scaleSe * fit.scaleSe + 2.0 * y * fit.covariance);
}
