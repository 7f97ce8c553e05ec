// The ordered fold of the scan's stages: values computed in parallel, summed
// strictly in ascending order.
#pragma once

#include <functional>

#include "engine/workers.h"

// A stage of the scan as a fold over groups of individuals: the tasks of
// every group compute its values into a slot, in parallel and in any order;
// then its values are added into the stage's sums, locus block by locus
// block, strictly in ascending group order. Tasks are taken in the order:
// the parts of a group, then the folds of the group `slots` - 2 groups back,
// so that a task only ever waits for tasks taken before it (a part for the
// slot its group reuses, a fold for the parts of its group and the fold of
// the group before).
struct FoldStage {
  int groups = 0;
  int slots = 1;
  // Compute tasks of group g.
  std::function<int(int g)> parts;
  // One part of group g into its slot; false when some chain has zero
  // likelihood.
  std::function<bool(int g, int part, int slot, int worker)> compute;
  // Adds loci lo .. hi - 1 of group g's slot into the sums.
  std::function<void(int g, int lo, int hi, int slot)> fold;
  // On the calling thread: the groups folded so far.
  std::function<void(int folded)> progress;
};

// Runs the stage on the pool, its loci cut into blocks for the folds.
// Returns -1, or the first group (in order) with a chain of zero
// likelihood, once every group before it is folded.
int RunFoldStage(WorkerPool& pool, Gate& gate, int loci, const FoldStage& stage);
