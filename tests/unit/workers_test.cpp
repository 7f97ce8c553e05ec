// The thread setting and the pool: every task runs once, a task may wait for
// the tasks taken before it, and the calling thread's step sees the stage
// through to its end.
#include "vendalor/driver.h"
#include "engine/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(ThreadSetting, WholeNumbers) {
  const struct {
    const char* value;
    int threads;
  } rows[] = {{"1", 1}, {"4", 4}, {"0007", 7}, {"256", 256}, {"257", 256}, {"99999999999999999999", 256}};
  for (const auto& r : rows) {
    setenv("VENDALOR_THREADS", r.value, 1);
    EXPECT_EQ(ThreadSetting(), r.threads) << r.value;
  }
  unsetenv("VENDALOR_THREADS");
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(ThreadSetting(), cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxThreads)));
}

// Task t waits until task t - 1 is done: the tasks finish in order whatever
// the number of threads, and the step, which runs only on the calling thread,
// sees the count of finished tasks grow to the end.
TEST(RunTasks, TasksWaitForEarlierOnes) {
  for (int threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    Gate gate;
    const long count = 200;
    std::vector<std::atomic<int>> runs(count);
    std::atomic<long> done{0};
    const std::thread::id caller = std::this_thread::get_id();
    long lastSeen = 0;
    bool stepOnCaller = true;
    RunTasks(
        pool, gate, count,
        [&](long t, int worker) {
          ASSERT_GE(worker, 0);
          ASSERT_LT(worker, pool.Workers());
          if (!gate.WaitUntil([&] { return done.load() == t; })) return;
          runs[t].fetch_add(1);
          done.store(t + 1);
        },
        [&] {
          stepOnCaller = stepOnCaller && std::this_thread::get_id() == caller;
          EXPECT_GE(done.load(), lastSeen);
          lastSeen = done.load();
          return done.load() == count;
        });
    EXPECT_TRUE(stepOnCaller);
    EXPECT_EQ(lastSeen, count) << threads << " threads";
    for (long t = 0; t < count; ++t) EXPECT_EQ(runs[t].load(), 1) << "task " << t;
  }
}

// A step that ends the stage early: the tasks not yet taken never start.
TEST(RunTasks, StopsWhenTheStepSaysSo) {
  for (int threads : {1, 3}) {
    WorkerPool pool(threads);
    Gate gate;
    std::atomic<long> started{0};
    RunTasks(
        pool, gate, 1000,
        [&](long, int) {
          started.fetch_add(1);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        },
        [&] { return started.load() >= 10; });
    EXPECT_GE(started.load(), 10) << threads << " threads";
    EXPECT_LT(started.load(), 100) << threads << " threads";
  }
}

}  // namespace
