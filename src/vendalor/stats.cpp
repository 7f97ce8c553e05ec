#include "vendalor/stats.h"

#include <cmath>
#include <limits>

#include "params/params.h"

namespace {

// A standard error exists only for a positive, finite variance; otherwise
// the statistic is not a number, never a rounding artefact or an infinity.
bool DefinesStatistic(double variance) { return variance > 0 && std::isfinite(variance); }

// Written as "-nan", as the division 0 / 0 of an empty group has always
// written an undefined value.
constexpr double kUndefined = -std::numeric_limits<double>::quiet_NaN();

}  // namespace

void GetTest1(double* out, double mean, const double* series, const double* variance) {
  for (int j = 0; j < NUMLOCI; ++j)
    out[j] = DefinesStatistic(variance[j]) ? (series[j] - mean) / std::sqrt(variance[j]) : kUndefined;
}

// The difference of the two groups' deviations from their own genome means,
// over the combined standard error.
void GetTest2(double* out, double caseMean, double controlMean, const double* cases, const double* controls,
              const double* caseVariance, const double* controlVariance) {
  for (int j = 0; j < NUMLOCI; ++j) {
    const double caseDeviation = cases[j] - caseMean;
    const double controlDeviation = controls[j] - controlMean;
    const double variance = caseVariance[j] + controlVariance[j];
    out[j] = DefinesStatistic(variance) ? (caseDeviation - controlDeviation) / std::sqrt(variance) : kUndefined;
  }
}

// An undefined statistic (NaN) never wins; a series with no defined value at
// all is itself undefined, so that an undefined replicate shows as such.
double FindAbsMax(const double* values, int length) {
  double best = 0.0;
  bool defined = false;
  for (int i = 0; i < length; ++i) {
    const double x = values[i];
    if (std::isnan(x)) continue;
    defined = true;
    if (std::fabs(x) > std::fabs(best)) best = x;
  }
  if (length > 0 && !defined) return std::numeric_limits<double>::quiet_NaN();
  return best;
}

void ClearUninformed(double* out, const char* informed) {
  for (int j = 0; j < NUMLOCI; ++j)
    if (informed[j] == 0) out[j] = kUndefined;
}

double GenomeMean(const double* series) {
  double sum = 0.0;
  for (int j = 0; j < NUMLOCI; ++j) sum += series[j];
  return sum / NUMLOCI;
}
