// The Gumbel distribution of the genome-wide largest |z|, fitted by maximum
// likelihood to the extreme-value replicates, so that a locus stronger than
// every replicate still gets a genome-wide p-value and the thresholds do not
// move with the one or two largest replicates.
//
// The fit is made to the tail score of each replicate's largest |z|,
// -ln(two-sided normal p-value), not to |z| itself: the smallest p-value of
// M effectively independent loci is close to Beta(1, M), whose -ln is close
// to a Gumbel of location ln M and scale 1 even for a few dozen loci, while
// |z| reaches its Gumbel limit only very slowly (its tail is lighter, and a
// Gumbel fitted to |z| puts the thresholds too high).
//
// Thresholds and p-values are predictive: they allow for the error of the
// two estimates. With the estimates (m, s) from n replicates, (score - m) / s
// of a new null genome has a law that depends on n alone; the fit carries
// that law as the estimates of many simulated standard Gumbel samples of
// size n, and a fitted p-value is the mean over them of the Gumbel tail. A
// null genome then passes the fitted 5% threshold with probability 5% when
// the scores are Gumbel, however few the replicates.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Fewest replicates the report fits: below this the scale is too poorly
// known for a tail p-value to mean anything.
constexpr int kMinFitReplicates = 20;

// For people: how the fit is made.
constexpr const char* kGumbelMethod =
    "Gumbel, maximum likelihood, on -ln(two-sided normal p) of each replicate's largest |z|; predictive thresholds "
    "and p-values";

struct GumbelFit {
  bool ok = false;
  std::string why;  // when not ok: what kept the fit from being made
  int n = 0;
  // Of the tail scores of the replicates.
  double location = 0.0, scale = 0.0;
  // Large-sample standard errors and covariance of the two estimates, from
  // the expected information at the estimates.
  double locationSe = 0.0, scaleSe = 0.0, covariance = 0.0;
  // The law of (score - location) / scale of the next null genome for n
  // replicates; none: the plain plug-in Gumbel.
  std::shared_ptr<const struct PredictiveLaw> law;
};

// The estimates of simulated standard Gumbel samples of size n, in pairs
// (location, scale), and the mean of the Gumbel tail over them tabulated as
// ln P with its slope at steps of `step` from `low` (below which P is 1).
struct PredictiveLaw {
  int n = 0;
  std::vector<double> estimates;
  double low = 0.0, step = 0.0;
  std::vector<double> logTail, slope;
};

// The tail score of a statistic: -ln P(|Z| >= |z|) for a standard normal Z,
// accurate far beyond where the p-value itself underflows; infinite for an
// infinite |z|.
double TailScore(double z);
// The |z| of a tail score (its inverse for scores of 0 and more).
double TailScoreZ(double score);

// Maximum-likelihood fit to the tail scores of `extremes` (the sign of a
// replicate's extreme plays no part), with the predictive reference. Needs
// kMinFitReplicates finite values that are not all equal (`minimum` lowers
// that for tests of small samples).
GumbelFit FitGumbel(const std::vector<double>& extremes, int minimum = kMinFitReplicates);

// P(largest |z| of a null genome >= |x|) under the fit, accurate far into
// the tail.
double GumbelExceedance(const GumbelFit& fit, double x);

// The |z| that the largest |z| of a null genome reaches with probability
// `alpha` under the fit, and the standard error of that |z| by the delta
// method.
double GumbelThreshold(const GumbelFit& fit, double alpha);
double GumbelThresholdSe(const GumbelFit& fit, double alpha);
