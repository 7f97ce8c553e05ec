// Tail probabilities of the test statistics.
#include <cmath>

#include "assoc/assoc.h"

namespace {

// The continued fraction of the incomplete beta function (modified Lentz),
// for x below (a + 1) / (a + b + 2), where it converges fast.
double BetaFraction(double a, double b, double x) {
  const double tiny = 1e-300, eps = 1e-16;
  double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const double m2 = 2.0 * m;
    double num = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + num * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + num / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    num = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + num * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + num / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < eps) break;
  }
  return h;
}

// I_x(a, b) given both x and 1 - x, so that neither is lost to rounding.
double IncompleteBetaOf(double a, double b, double x, double y) {
  if (!(x > 0)) return 0.0;
  if (!(y > 0)) return 1.0;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log(y));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaFraction(a, b, x) / a;
  return 1.0 - front * BetaFraction(b, a, y) / b;
}

}  // namespace

double IncompleteBeta(double a, double b, double x) { return IncompleteBetaOf(a, b, x, 1.0 - x); }

double NormalP(double z) {
  return std::isfinite(z) ? std::erfc(std::fabs(z) / std::sqrt(2.0)) : (std::isnan(z) ? z : 0.0);
}

double StudentP(double t, double df) {
  if (std::isnan(t) || !(df > 0)) return std::nan("");
  if (std::isinf(t)) return 0.0;
  const double t2 = t * t;
  return IncompleteBetaOf(0.5 * df, 0.5, df / (df + t2), t2 / (df + t2));
}

double ChiSquare1P(double x) {
  if (std::isnan(x)) return x;
  return x <= 0 ? 1.0 : std::erfc(std::sqrt(0.5 * x));
}
