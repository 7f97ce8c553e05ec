// The thread setting and the pool: every task runs once, a task may wait for
// the tasks taken before it, and the calling thread's step sees the stage
// through to its end.
#include "engine/workers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vendalor/cpus.h"
#include "vendalor/driver.h"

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
  // The option wins over the variable, which is then not looked at.
  setenv("VENDALOR_THREADS", "none", 1);
  EXPECT_EQ(ThreadSetting("3"), 3);
  unsetenv("VENDALOR_THREADS");
  EXPECT_EQ(ThreadSetting(), std::min(UsableCpus(), kMaxThreads));
}

// By default the scan runs on the CPUs the process may run on, not on every
// core of the machine: a cluster job pinned to two CPUs gets two threads.
TEST(ThreadSetting, DefaultFollowsTheCpuAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  for (std::size_t n : {std::size_t{1}, std::size_t{2}}) {
    if (allowed.size() < n) continue;
    ChildResult run = RunInChild([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t k = 0; k < n; ++k) CPU_SET(allowed[k], &some);
      unsetenv("VENDALOR_THREADS");
      if (sched_setaffinity(0, sizeof some, &some) != 0) std::exit(9);
      const int threads = ThreadSetting();
      std::exit(threads >= 1 && threads <= static_cast<int>(n) ? 0 : 10 + threads);
    });
    EXPECT_EQ(run.status, 0) << n << " CPUs";
  }
}

// A CPU quota of the control group, in either layout, held to the tightest
// quota on the way up to the mount's root and rounded up to whole CPUs.
TEST(QuotaCpus, BothLayouts) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path under the root, first line
    const char* membership;
    int cpus;
  };
  const Row rows[] = {
      {"unified, no limit", {{"job/cpu.max", "max 100000"}}, "0::/job\n", 0},
      {"unified, 1.5 CPUs", {{"job/cpu.max", "150000 100000"}}, "0::/job\n", 2},
      {"unified, limit on the parent", {{"a/cpu.max", "200000 100000"}, {"a/b/cpu.max", "max 100000"}}, "0::/a/b\n", 2},
      {"unified, at the mount's root", {{"cpu.max", "300000 100000"}}, "0::/\n", 3},
      {"separate cpu controller",
       {{"cpu,cpuacct/grp/cpu.cfs_quota_us", "50000"}, {"cpu,cpuacct/grp/cpu.cfs_period_us", "100000"}},
       "4:memory:/x\n3:cpu,cpuacct:/grp\n",
       1},
      {"separate, unlimited", {{"cpu/cpu.cfs_quota_us", "-1"}, {"cpu/cpu.cfs_period_us", "100000"}}, "1:cpu:/\n", 0},
      {"nothing to read", {}, "garbage\n", 0},
  };
  for (const Row& r : rows) {
    ScratchFolder folder;
    for (const auto& [path, text] : r.files) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                              ? std::filesystem::path(".")
                                              : std::filesystem::path(path).parent_path());
      WriteText(path, text + "\n");
    }
    EXPECT_EQ(QuotaCpus(r.membership, folder.path().string()), r.cpus) << r.name;
  }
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
