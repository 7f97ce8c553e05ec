#include "vendalor/stats.h"

#include <cmath>
#include <limits>

#include "params/params.h"

void GetTest1(double* out, double mean, const double* series, const double* variance) {
  for (int j = 0; j < NUMLOCI; ++j) out[j] = (series[j] - mean) / std::sqrt(variance[j]);
}

// The difference of the two groups' deviations from their own genome means,
// over the combined standard error.
void GetTest2(double* out, double caseMean, double controlMean, const double* cases, const double* controls,
              const double* caseVariance, const double* controlVariance) {
  for (int j = 0; j < NUMLOCI; ++j) {
    const double caseDeviation = cases[j] - caseMean;
    const double controlDeviation = controls[j] - controlMean;
    out[j] = (caseDeviation - controlDeviation) / std::sqrt(caseVariance[j] + controlVariance[j]);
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

double GenomeMean(const double* series) {
  double sum = 0.0;
  for (int j = 0; j < NUMLOCI; ++j) sum += series[j];
  return sum / NUMLOCI;
}
