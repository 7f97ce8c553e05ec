// The parametric bootstrap: genotype simulation and null variances.
#pragma once

#include "vendalor/scanwork.h"

// The per-locus variance of the group's mean ancestry, from MCREPS replicates
// of every member; adds into `series`, which holds 0 when the stage starts.
// The random source ends where MCREPS simulations of every member, one
// member after the other, leave it.
void GetGenomeMoments(int phenotype, double* series, const ScanModel& m, ScanWork& w);
