#include "engine/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

WorkerPool::WorkerPool(int threads) {
  // The calling thread is worker 0; the pool adds the others.
  if (threads < 2) return;
  threads_.reserve(static_cast<std::size_t>(threads - 1));
  for (int w = 1; w < threads; ++w) {
    try {
      threads_.emplace_back(&WorkerPool::Serve, this, w);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the work is shared among those there are.
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::Serve(int worker) {
  long seen = 0;
  for (;;) {
    std::function<void(int)> body;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      body = body_;
    }
    body(worker);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    done_.notify_all();
  }
}

void WorkerPool::Start(const std::function<void(int)>& body) {
  // Runs on the pool's threads; the caller runs worker 0 itself.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = body;
    running_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  wake_.notify_all();
}

void WorkerPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
}

void Gate::WaitForChange(long& seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters_;
  changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopped_ || changes_ != seen; });
  --waiters_;
  seen = changes_;
}

void Gate::Notify() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
    wake = waiters_ > 0;
  }
  if (wake) changed_.notify_all();
}

void Gate::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    stoppedFlag_.store(true);
  }
  changed_.notify_all();
}

bool Gate::Stopped() { return stoppedFlag_.load(); }

void Gate::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
  stoppedFlag_.store(false);
  changes_ = 0;
}

void RunTasks(WorkerPool& pool, Gate& gate, long count, const std::function<void(long task, int worker)>& task,
              const std::function<bool()>& step) {
  gate.Reset();
  if (pool.Inline()) {
    bool over = false;
    for (long t = 0; t < count && !over; ++t) {
      task(t, 0);
      over = step();
    }
    if (!over) step();
    return;
  }
  std::atomic<long> next{0};
  std::atomic<int> busy{pool.Workers() - 1};
  // A task that throws (memory running out) stops the stage: every waiter is
  // released, and the first exception is thrown again on the calling thread
  // once every worker has returned.
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto guarded = [&](long t, int worker) {
    try {
      task(t, worker);
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
      gate.Stop();
    }
  };
  pool.Start([&](int worker) {
    while (!gate.Stopped()) {
      const long t = next.fetch_add(1);
      if (t >= count) break;
      guarded(t, worker);
      gate.Notify();
    }
    busy.fetch_sub(1);
    gate.Notify();
  });
  // The calling thread takes tasks like the others and does the stage's own
  // work in between.
  bool over = false;
  while (!over) {
    const long t = next.fetch_add(1);
    if (t >= count || gate.Stopped()) break;
    guarded(t, 0);
    gate.Notify();
    over = gate.Stopped() || step();
    if (over) gate.Stop();
  }
  // Every task is taken: the stage's own work goes on until it is over or
  // the other workers are done.
  long seen = 0;
  while (!over && busy.load() > 0) {
    gate.WaitForChange(seen);
    over = step();
  }
  gate.Stop();
  pool.Wait();
  if (failure) std::rethrow_exception(failure);
  if (!over) step();
}
