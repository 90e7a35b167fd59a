// The worker pool of the tools: a fixed list of jobs shared out to a few threads,
// each thread with state of its own (an analyser, scratch space), and a caller that
// keeps control while they work: it is called back at a steady pace (to draw a
// progress line, or to look for a signal) and may stop the pool early.
//
// Contract:
// - Every index of [0, count) is run at most once, by one worker, and indexes are
//   taken in increasing order; when the pool is not stopped, every one is run.
// - makeWorker() is called once on each worker thread, before its first index; the
//   object it returns is called with each index that worker takes and destroyed on
//   that thread when the worker ends (so it may hold per-thread resources).
// - A worker that throws stops the pool; wait() rethrows the first exception once
//   every worker has ended.
// - The destructor stops the pool and joins the workers, so no thread outlives it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace histseg::pool {

class WorkerPool {
 public:
  // Starts min(threads, count) workers (at least one when count > 0).
  template <class MakeWorker>
  WorkerPool(std::size_t count, unsigned threads, MakeWorker makeWorker) : count_(count) {
    const std::size_t workers = count == 0 ? 0 : std::clamp<std::size_t>(threads, 1, count);
    threads_.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads_.emplace_back([this, makeWorker]() mutable { work(makeWorker); });
    }
  }
  ~WorkerPool() {
    stop();
    join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // No index is started after this; the running ones finish. Safe from any thread.
  void stop() { stopped_.store(true); }

  // Indexes finished so far.
  std::size_t done() const { return done_.load(); }

  // Waits for the workers, calling tick() about every `interval` and once at the
  // end; when tick() returns false the pool is stopped. Returns the number of
  // indexes run; rethrows the first exception of a worker.
  std::size_t wait(std::chrono::milliseconds interval, const std::function<bool()>& tick) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (running_ > 0 || !started_all()) {
        finished_.wait_for(lock, interval);
        lock.unlock();
        if (tick && !tick()) stop();
        lock.lock();
      }
    }
    join();
    if (tick) tick();
    if (error_) std::rethrow_exception(error_);
    return done_.load();
  }

 private:
  bool started_all() const { return started_.load() == threads_.size(); }

  template <class MakeWorker>
  void work(MakeWorker& makeWorker) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++running_;
    }
    started_.fetch_add(1);
    try {
      auto worker = makeWorker();
      for (std::size_t i; !stopped_.load() && (i = next_.fetch_add(1)) < count_;) {
        worker(i);
        done_.fetch_add(1);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      stopped_.store(true);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    finished_.notify_all();
  }

  void join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  const std::size_t count_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> started_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t running_ = 0;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace histseg::pool
