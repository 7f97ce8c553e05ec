// Independent peaks of a statistic along the genome: one entry per region
// where |z| stays at or above a level, rather than every neighbour of one
// strong locus.
#pragma once

#include <vector>

struct Peak {
  int first = 0, last = 0;  // first and last locus of the region, from 0
  int peak = 0;             // the locus of largest |z| in it
  int passing = 0;          // loci of the region at or above the level
};

// The loci at or above `level` in |z| form runs of neighbouring loci on one
// chromosome (`chromosome` numbers each locus's chromosome; the loci of one
// chromosome stand together); non-finite values break a run. Runs on one
// chromosome whose facing ends lie less than `window` apart in `position`
// (cM) are merged; without positions (`havePositions` false) runs are never
// merged. The peaks come largest |z| first, the earlier locus first among
// equals.
std::vector<Peak> FindPeaks(const std::vector<double>& z, const std::vector<int>& chromosome,
                            const std::vector<double>& position, bool havePositions, double level, double window);
