// The threads of the scan: how many, the pool that runs them, and the gate
// on which they wait for one another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// More threads than this never run; the work of a stage is not split finer.
constexpr int kMaxThreads = 256;

// A fixed set of worker threads. The calling thread is worker 0; Start runs
// body(worker) once on every other worker, worker = 1 .. Workers() - 1,
// while the caller goes on; Wait returns when every one has returned from
// it. With one worker no thread is made (see RunTasks).
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Workers() const { return static_cast<int>(threads_.size()) + 1; }
  bool Inline() const { return threads_.empty(); }
  void Start(const std::function<void(int)>& body);
  void Wait();

 private:
  void Serve(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void(int)> body_;
  long generation_ = 0;
  int running_ = 0;
  bool stop_ = false;
};

// Where the tasks of a stage wait for what earlier tasks, or the calling
// thread, provide. Every change a waiter may need is followed by Notify().
// Once stopped, no wait blocks any more.
class Gate {
 public:
  // Blocks until ready() holds; false when the stage was stopped instead.
  template <class Ready>
  bool WaitUntil(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    changed_.wait(lock, [&] { return stopped_ || ready(); });
    --waiters_;
    return !stopped_;
  }
  // Blocks until something changed since the change counted in `seen`, or a
  // short while has passed; updates `seen`.
  void WaitForChange(long& seen);
  void Notify();
  void Stop();
  bool Stopped();
  void Reset();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long changes_ = 0;
  int waiters_ = 0;
  bool stopped_ = false;
  std::atomic<bool> stoppedFlag_{false};
};

// Runs tasks 0 .. count - 1 of a stage in this order of claiming: each worker
// takes the next task not yet taken. `step` runs on the calling thread, in
// between, for the work that must stay there (console text, the progress
// line, sums in a fixed order); it returns true once the stage is over,
// after which no further task is started. A task may wait at the gate only
// for what tasks claimed before it, or `step`, provide; with one worker the
// tasks run in order on the calling thread with `step` after each.
void RunTasks(WorkerPool& pool, Gate& gate, long count, const std::function<void(long task, int worker)>& task,
              const std::function<bool()>& step);
