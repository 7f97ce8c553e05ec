// Genome ancestry values: the group mean posterior ancestry per locus.
#pragma once

#include "vendalor/scanwork.h"

// The mean over the members of group `phenotype` and their copies of the
// posterior probability of descent from population 0, per locus, into
// `series` (NUMLOCI values).
void GetGenomeValues(int phenotype, double* series, const ScanModel& m, ScanWork& w);
