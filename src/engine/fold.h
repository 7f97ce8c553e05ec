// The ordered fold of the scan's stages: values computed in parallel, summed
// strictly in ascending order.
#pragma once

#include <cstddef>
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
  // For a stage split across the ranks of a cluster: where the slots lie
  // (slotDoubles values each), so that a rank can keep the values of its
  // block until the running sums reach it, and the running sums themselves
  // (sumBytes bytes), handed from rank to rank.
  double* slotData = nullptr;
  std::size_t slotDoubles = 0;
  void* sums = nullptr;
  std::size_t sumBytes = 0;
};

// Runs the stage on the pool, its loci cut into blocks for the folds.
// Returns -1, or the first group (in order) with a chain of zero
// likelihood, once every group before it is folded.
//
// Under a cluster of several ranks (ActiveCluster), the groups are cut into
// contiguous blocks, one per rank in rank order. Each rank computes its
// block on its own pool, keeping the values of its groups; rank 0 folds its
// block at once, every other rank folds its groups on top of the running
// sums it receives from the rank before and hands them on, and the last
// rank's sums go to every rank: the sums are added in exactly the order of
// one process. The first failing group is the first over all ranks; every
// rank runs its parts once more in order on the calling thread, so that
// what the stage records of the failure is the same everywhere. Rank 0
// reports the progress of the groups beyond its block once it has the sums.
int RunFoldStage(WorkerPool& pool, Gate& gate, int loci, const FoldStage& stage);
