#include "engine/fold.h"

#include <algorithm>
#include <atomic>
#include <vector>

int RunFoldStage(WorkerPool& pool, Gate& gate, int loci, const FoldStage& stage) {
  const int groups = stage.groups;
  const int slots = std::max(stage.slots, 3);
  const int lag = slots - 2;
  const int workers = pool.Workers();
  loci = std::max(loci, 0);
  const int blocks = workers == 1 ? 1 : std::clamp(loci / 64, 1, workers);

  enum Kind { kCompute, kFold };
  struct Task {
    Kind kind;
    int group, index;
  };
  std::vector<Task> tasks;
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
          while (g < seen && !firstFailure.compare_exchange_weak(seen, g)) {
          }
          return;
        }
        computed[at].fetch_add(1);
        return;
      }
      case kFold: {
        const std::size_t b = static_cast<std::size_t>(task.index);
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
    return frontier == groups || frontier == firstFailure.load();
  };
  RunTasks(pool, gate, static_cast<long>(tasks.size()), run, step);
  return frontier < groups ? frontier : -1;
}
