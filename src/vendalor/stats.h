// Test statistics.
#pragma once

// The plain mean of a series over all loci, summed in locus order.
double GenomeMean(const double* series);

// One-group statistic: (series - mean) / sqrt(variance), per locus; not a
// number where the variance is not positive or not finite.
void GetTest1(double* out, double mean, const double* series, const double* variance);

// Case-control statistic per locus; not a number where the sum of the two
// variances is not positive or not finite.
void GetTest2(double* out, double caseMean, double controlMean, const double* cases, const double* controls,
              const double* caseVariance, const double* controlVariance);

// Makes the statistic not a number at every locus where `informed` is 0:
// no individual it uses has an observed allele anywhere in the locus's
// linkage group, so its posterior is the prior and only rounding moves it.
void ClearUninformed(double* out, const char* informed);

// The element of largest magnitude (earliest on a tie, NaNs passed over);
// NaN when every element is NaN, 0.0 for an empty series.
double FindAbsMax(const double* values, int length);
