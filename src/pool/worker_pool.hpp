// The worker pool of the tools: a list of jobs, the indexes 0, 1, 2, ..., shared out
// to a few threads, each thread with state of its own (an analyser, scratch space),
// and a caller that keeps control while they work. The list is either known at the
// start (a batch of files) or grows while the workers run (a stream of images read
// from a caller, offered one by one). The threads come from a ThreadStore, which
// keeps them parked between pools; without one the pool starts threads of its own.
//
// Contract:
// - Every index offered is run at most once, by one worker, and indexes are taken in
//   increasing order; when the pool is not stopped, every index offered is run.
// - makeWorker() (or makeWorker(keep), given what the thread keeps between pools,
//   see ThreadStore::Keep) is called once on each worker thread, before its first
//   index; the object it returns is called with each index that worker takes and
//   destroyed on that thread when the worker ends (so it may hold per-thread
//   resources).
// - A worker waits while every index offered so far is taken; it ends when the pool
//   is stopped, or when the list is finished and no index is left.
// - A worker that throws (or a makeWorker that does) stops the pool; wait() rethrows
//   the first exception once every worker has ended.
// - The destructor stops the pool and waits until every worker has ended, so none
//   outlives it; after leave() it does not wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>

#include "pool/thread_store.hpp"

namespace histseg::pool {

class WorkerPool {
 public:
  using Worker = std::function<void(std::size_t)>;
  using MakeWorker = std::function<Worker(ThreadStore::Keep&)>;

  // Marks the constructor of a pool whose list grows with offer().
  struct Open {};

  // The jobs [0, count), a finished list: starts min(threads, count) workers at
  // once (at least one when count > 0), on threads of `store` (of the pool's own
  // when null). Throws std::system_error when not one thread could be had.
  template <class Make>
  WorkerPool(std::size_t count, unsigned threads, Make makeWorker, ThreadStore* store = nullptr)
      : WorkerPool(threads, wrap(std::move(makeWorker)), store) {
    offer(count);
    finish();
    if (count > 0 && workers() == 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no thread for the worker pool");
    }
  }

  // An empty list that offer() makes longer: a worker is started for each index
  // offered, up to `threads` (at least one), on threads of `store` (of the pool's
  // own when null).
  template <class Make>
  WorkerPool(Open, unsigned threads, Make makeWorker, ThreadStore* store = nullptr)
      : WorkerPool(threads, wrap(std::move(makeWorker)), store) {}

  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Makes the indexes below `count` available to the workers (a smaller count than
  // before changes nothing) and starts workers for them as needed. A worker that
  // cannot be had is not tried again: those started share the list, and with none
  // (workers() == 0) nothing runs it. Only from the thread that owns the pool.
  void offer(std::size_t count);

  // No index is offered after this: the workers end once they have run the rest.
  // Only from the thread that owns the pool.
  void finish();

  // No index is started after this; the running ones finish. Safe from any thread.
  void stop();

  // Stops the pool and gives up waiting for it: each worker ends after the index it
  // is on and its thread goes back to the store, while the destructor returns at
  // once. Only for workers that hold nothing the caller frees: the pool's own state
  // lives until the last of them has ended. (With threads of the pool's own, the
  // destructor still waits for the threads to end.)
  void leave();

  // Workers started so far.
  std::size_t workers() const { return launched_; }

  // Indexes finished so far.
  std::size_t done() const;

  // Waits for the workers, calling tick() about every `interval` and once at the
  // end; when tick() returns false the pool is stopped. A list not finished is
  // waited for until the pool stops. Returns the number of indexes run; rethrows
  // the first exception of a worker.
  std::size_t wait(std::chrono::milliseconds interval, const std::function<bool()>& tick);

 private:
  struct State;

  WorkerPool(unsigned threads, MakeWorker makeWorker, ThreadStore* store);

  template <class Make>
  static MakeWorker wrap(Make make) {
    if constexpr (std::is_invocable_v<Make&, ThreadStore::Keep&>) {
      return [make = std::move(make)](ThreadStore::Keep& keep) mutable -> Worker { return make(keep); };
    } else {
      return [make = std::move(make)](ThreadStore::Keep&) mutable -> Worker { return make(); };
    }
  }

  void launch();
  static void work(State& state, MakeWorker& make, ThreadStore::Keep& keep);

  std::unique_ptr<ThreadStore> ownStore_;  // threads of the pool's own (a store keeping none)
  ThreadStore* store_;
  MakeWorker make_;  // copied for each worker, so that none calls another's
  std::shared_ptr<State> state_;  // also held by every worker
  std::size_t threads_;
  std::size_t launched_ = 0;
  bool cannotLaunch_ = false;
  bool left_ = false;
};

}  // namespace histseg::pool
