/*
 * Runs a stage as groups whose parts are computed in parallel into a ring of slots, then folded
 * into running sums in group order. Within one process, compute and fold tasks share the pool, and
 * atomic counters checked through the gate hold a task back until its slot or inputs are ready.
 * Across ranks, each rank computes its own contiguous block of groups, while the sums pass from
 * rank 0 upwards and the last rank broadcasts them. The result is the lowest failing group, or -1
 * when none fails.
 */
#include "engine/fold.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cluster.h"

namespace {

int RunLocalFoldStage(WorkerPool& pool, Gate& gate, int loci, const FoldStage& stage) {
  const int groups = stage.groups;
  // Slot numbers can reach 2 even when the stage asks for fewer slots, which keeps the lag at 1 or
  // more.
  const int slots = std::max(stage.slots, 3);
  const int lag = slots - 2;
  const int workers = pool.Workers();
  loci = std::max(loci, 0);
  // One block per 64 loci, but no more than the workers: 200 loci on 4 workers give 3 blocks, cut
  // at 0, 66, 133 and 200.
  const int blocks = workers == 1 ? 1 : std::clamp(loci / 64, 1, workers);

  enum Kind { kCompute, kFold };
  struct Task {
    Kind kind;
    int group, index;
  };
  std::vector<Task> tasks;
  // Every task is listed after those it waits for, so one worker going down the list cannot block
  // itself. With 4 slots the lag is 2: computes of groups 0, 1 and 2, fold 0, compute 3, fold 1,
  // then compute 4, which reuses the slot of group 0.
  for (int g = 0; g < groups + lag; ++g) {
    if (g < groups)
      for (int p = 0; p < stage.parts(g); ++p) tasks.push_back({kCompute, g, p});
    const int f = g - lag;
    if (f >= 0 && f < groups)
      for (int b = 0; b < blocks; ++b) tasks.push_back({kFold, f, b});
  }

  std::vector<std::atomic<int>> computed(static_cast<std::size_t>(groups)), folded(static_cast<std::size_t>(groups)),
      nextFold(static_cast<std::size_t>(blocks));
  std::atomic<int> firstFailure{groups};
  // Strict, so groups before a known failure still run: one of them may fail too, and the lowest
  // must be returned.
  auto failedBefore = [&](int g) { return firstFailure.load() < g; };
  // A slot is free once every block of the group that held it is folded.
  auto slotFree = [&](int g) { return g < slots || folded[static_cast<std::size_t>(g - slots)].load() == blocks; };

  auto run = [&](long t, int worker) {
    const Task& task = tasks[static_cast<std::size_t>(t)];
    const int g = task.group;
    const std::size_t at = static_cast<std::size_t>(g);
    const int slot = g % slots;
    switch (task.kind) {
      case kCompute: {
        const bool ready = gate.WaitUntil([&] { return failedBefore(g) || slotFree(g); });
        if (!ready || failedBefore(g)) return;
        if (!stage.compute(g, task.index, slot, worker)) {
          int seen = firstFailure.load();
          // Only ever lowers the mark: a failed exchange reloads seen, and the loop ends once a
          // group as low as g is recorded.
          while (g < seen && !firstFailure.compare_exchange_weak(seen, g)) {
          }
          return;
        }
        computed[at].fetch_add(1);
        return;
      }
      case kFold: {
        const std::size_t b = static_cast<std::size_t>(task.index);
        // Each block takes the groups strictly in order, so the order of additions, and with it
        // the rounding, does not depend on thread timing.
        const bool ready = gate.WaitUntil([&] {
          return firstFailure.load() <= g || (computed[at].load() == stage.parts(g) && nextFold[b].load() == g);
        });
        if (!ready || firstFailure.load() <= g) return;
        stage.fold(g, static_cast<int>(static_cast<long long>(loci) * task.index / blocks),
                   static_cast<int>(static_cast<long long>(loci) * (task.index + 1) / blocks), slot);
        nextFold[b].store(g + 1);
        folded[at].fetch_add(1);
        return;
      }
    }
  };

  int frontier = 0;
  auto step = [&] {
    const int before = frontier;
    while (frontier < groups && folded[static_cast<std::size_t>(frontier)].load() == blocks) ++frontier;
    if (frontier != before && stage.progress) stage.progress(frontier);
    // Once the frontier meets the failing group, every group below it is folded, so no lower
    // failure can still appear.
    return frontier == groups || frontier == firstFailure.load();
  };
  RunTasks(pool, gate, static_cast<long>(tasks.size()), run, step);
  return frontier < groups ? frontier : -1;
}

// The running sums of a stage as they pass from rank to rank: the first
// failing group (the number of groups when none), then the sums.
struct RankMessage {
  std::vector<unsigned char> bytes;
  // The length depends only on sumBytes, so sender and receiver agree on it without sending it.
  explicit RankMessage(std::size_t sumBytes) : bytes(sizeof(int64_t) + sumBytes) {}
  int64_t Failure() const {
    int64_t f;
    std::memcpy(&f, bytes.data(), sizeof f);
    return f;
  }
  void Pack(int64_t failure, const void* sums, std::size_t sumBytes) {
    std::memcpy(bytes.data(), &failure, sizeof failure);
    // The size test matters because memcpy must not be given a null pointer, even for zero bytes.
    if (sumBytes > 0) std::memcpy(bytes.data() + sizeof failure, sums, sumBytes);
  }
  void Unpack(void* sums, std::size_t sumBytes) const {
    if (sumBytes > 0) std::memcpy(sums, bytes.data() + sizeof(int64_t), sumBytes);
  }
};

int RunFoldAcrossRanks(Cluster& cluster, WorkerPool& pool, Gate& gate, int loci, const FoldStage& stage) {
  const int ranks = cluster.Size(), rank = cluster.Rank();
  const int groups = std::max(stage.groups, 0);
  // With 10 groups on 4 ranks the blocks start at 0, 2, 5 and 7; the wide product cannot overflow.
  auto blockStart = [&](int r) { return static_cast<int>(static_cast<long long>(groups) * r / ranks); };
  const int lo = blockStart(rank), hi = blockStart(rank + 1);
  const std::size_t perSlot = stage.slotDoubles;
  RankMessage message(stage.sumBytes);
  int64_t failure = groups;

  if (rank == 0) {
    // The first block: folded as it is computed, onto the stage's own sums.
    FoldStage own = stage;
    own.groups = hi;
    const int f = RunLocalFoldStage(pool, gate, loci, own);
    if (f >= 0) failure = f;
  } else {
    // The block's values wait for the running sums of the ranks before.
    // Left unset: every slot is copied in whole before it is read.
    const std::unique_ptr<double[]> held(new double[static_cast<std::size_t>(hi - lo) * perSlot]);
    // This pass runs before Receive, so the ranks compute at the same time and only the folding
    // goes rank by rank.
    FoldStage compute;
    compute.groups = hi - lo;
    compute.slots = stage.slots;
    compute.parts = [&](int g) { return stage.parts(lo + g); };
    compute.compute = [&](int g, int part, int slot, int worker) { return stage.compute(lo + g, part, slot, worker); };
    compute.fold = [&](int g, int, int, int slot) {
      if (perSlot > 0)
        std::memcpy(held.get() + static_cast<std::size_t>(g) * perSlot,
                    stage.slotData + static_cast<std::size_t>(slot) * perSlot, perSlot * sizeof(double));
    };
    // One fold task per group: the copy of its whole slot.
    const int own = RunLocalFoldStage(pool, gate, 1, compute);
    cluster.Receive(rank - 1, message.bytes.data(), message.bytes.size());
    failure = message.Failure();
    if (failure == groups) {
      message.Unpack(stage.sums, stage.sumBytes);
      if (own >= 0) {
        // The run stops at this group: the sums no longer matter.
        failure = lo + own;
      } else {
        // Replays the held values through the slots as one-part groups, so the real fold continues
        // from the received sums in group order and is again split over the loci.
        FoldStage fold;
        fold.groups = hi - lo;
        fold.slots = stage.slots;
        fold.parts = [](int) { return 1; };
        fold.compute = [&](int g, int, int slot, int) {
          if (perSlot > 0)
            std::memcpy(stage.slotData + static_cast<std::size_t>(slot) * perSlot,
                        held.get() + static_cast<std::size_t>(g) * perSlot, perSlot * sizeof(double));
          return true;
        };
        fold.fold = [&](int g, int a, int b, int slot) { stage.fold(lo + g, a, b, slot); };
        RunLocalFoldStage(pool, gate, loci, fold);
      }
    }
  }
  // Sent after a failure as well, because the next rank is waiting in Receive.
  if (rank + 1 < ranks) {
    message.Pack(failure, stage.sums, stage.sumBytes);
    cluster.Send(rank + 1, message.bytes.data(), message.bytes.size());
  }
  // The last rank's sums are the stage's on every rank.
  if (rank == ranks - 1) message.Pack(failure, stage.sums, stage.sumBytes);
  cluster.Broadcast(ranks - 1, message.bytes.data(), message.bytes.size());
  failure = message.Failure();
  if (rank != ranks - 1) message.Unpack(stage.sums, stage.sumBytes);

  const int done = static_cast<int>(std::min<int64_t>(failure, groups));
  // Rank 0 has already reported progress within its own block, so only a count beyond hi is news.
  if (rank == 0 && stage.progress && done > hi) stage.progress(done);
  if (failure >= groups) return -1;
  const int g = static_cast<int>(failure);
  // Only the rank owning this group is sure to have met the failure, so every rank computes it
  // again, part by part up to the one that fails, before the shared stop.
  for (int p = 0; p < stage.parts(g); ++p)
    if (!stage.compute(g, p, 0, 0)) break;
  cluster.SharedStop();
  return g;
}

}  // namespace

int RunFoldStage(WorkerPool& pool, Gate& gate, int loci, const FoldStage& stage) {
  Cluster* cluster = ActiveCluster();
  if (cluster != nullptr && cluster->Size() > 1) return RunFoldAcrossRanks(*cluster, pool, gate, loci, stage);
  return RunLocalFoldStage(pool, gate, loci, stage);
}
