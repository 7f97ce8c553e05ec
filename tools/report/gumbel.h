// The Gumbel distribution of the genome-wide largest |z|, fitted by maximum
// likelihood to the extreme-value replicates, so that a locus stronger than
// every replicate still gets a genome-wide p-value and the thresholds do not
// move with the one or two largest replicates.
#pragma once

#include <string>
#include <vector>

// Fewest replicates the report fits: below this the scale is too poorly
// known for a tail p-value to mean anything.
constexpr int kMinFitReplicates = 20;

struct GumbelFit {
  bool ok = false;
  std::string why;  // when not ok: what kept the fit from being made
  int n = 0;
  double location = 0.0, scale = 0.0;
  // Large-sample standard errors and covariance of the two estimates, from
  // the expected information at the estimates.
  double locationSe = 0.0, scaleSe = 0.0, covariance = 0.0;
};

// Maximum-likelihood fit to the magnitudes of `extremes` (the sign of a
// replicate's extreme plays no part). Needs kMinFitReplicates finite values
// that are not all equal (`minimum` lowers that for tests of small samples).
GumbelFit FitGumbel(const std::vector<double>& extremes, int minimum = kMinFitReplicates);

// P(largest |z| >= x) under the fit, accurate far into the tail.
double GumbelExceedance(const GumbelFit& fit, double x);

// The |z| that the largest |z| of a null genome exceeds with probability
// `alpha`, and its standard error by the delta method.
double GumbelThreshold(const GumbelFit& fit, double alpha);
double GumbelThresholdSe(const GumbelFit& fit, double alpha);
