// Test statistics.
#pragma once

// The plain mean of a series over all loci, summed in locus order.
double GenomeMean(const double* series);

// One-group statistic: (series - mean) / sqrt(variance), per locus.
void GetTest1(double* out, double mean, const double* series, const double* variance);

// Case-control statistic per locus.
void GetTest2(double* out, double caseMean, double controlMean, const double* cases, const double* controls,
              const double* caseVariance, const double* controlVariance);

// The element of largest magnitude (earliest on a tie, NaNs passed over);
// NaN when every element is NaN, 0.0 for an empty series.
double FindAbsMax(const double* values, int length);
