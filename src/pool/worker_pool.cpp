#include "pool/worker_pool.hpp"

#include <algorithm>

namespace histseg::pool {

// The owner and the workers meet at the mutex only to sleep and to wake each other:
// a worker claims the next index with an atomic counter, so that a stream of tens of
// thousands of short jobs a second does not queue at the lock. Every flag a sleeper
// waits for is set before the other side reads whether anyone sleeps (sequentially
// consistent atomics both ways), so no wake-up is lost.
struct WorkerPool::State {
  std::atomic<std::size_t> offered{0};  // indexes below it may be run
  std::atomic<std::size_t> next{0};     // the next index a worker claims
  std::atomic<std::size_t> done{0};
  std::atomic<bool> finished{false};    // nothing is offered any more
  std::atomic<bool> stopped{false};
  std::atomic<int> sleepers{0};         // workers asleep until an index is offered

  std::mutex mutex;
  std::condition_variable work;   // workers sleep on it
  std::condition_variable ended;  // wait() and the destructor sleep on it
  std::size_t running = 0;        // workers started and not yet ended (mutex)
  std::exception_ptr error;       // the first exception of a worker (mutex)

  void wakeSleepers() {
    if (sleepers.load() == 0) return;
    const std::lock_guard<std::mutex> lock(mutex);
    work.notify_all();
  }

  // For a worker that claimed index `i` before it was offered: whether it may run
  // it, once it has been offered or the list is known to end before it.
  bool waitFor(std::size_t i) {
    // The list does not grow once finished, so `offered` read after it is final.
    if (finished.load() && offered.load() <= i) return false;
    std::unique_lock<std::mutex> lock(mutex);
    sleepers.fetch_add(1);
    work.wait(lock, [&] { return stopped.load() || finished.load() || offered.load() > i; });
    sleepers.fetch_sub(1);
    return !stopped.load() && offered.load() > i;
  }
};

WorkerPool::WorkerPool(unsigned threads, MakeWorker makeWorker, ThreadStore* store)
    : ownStore_(store == nullptr ? std::make_unique<ThreadStore>(0) : nullptr),
      store_(store == nullptr ? ownStore_.get() : store),
      make_(std::move(makeWorker)),
      state_(std::make_shared<State>()),
      threads_(std::max(1u, threads)) {}

WorkerPool::~WorkerPool() {
  stop();
  if (!left_) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->running == 0; });
  }
  // Then ownStore_, declared first, joins the pool's own threads.
}

void WorkerPool::offer(std::size_t count) {
  State& st = *state_;
  if (count <= st.offered.load()) return;
  st.offered.store(count);
  while (!cannotLaunch_ && launched_ < threads_ && launched_ < count) launch();
  st.wakeSleepers();
}

void WorkerPool::finish() {
  state_->finished.store(true);
  state_->wakeSleepers();
}

void WorkerPool::stop() {
  State& st = *state_;
  st.stopped.store(true);
  const std::lock_guard<std::mutex> lock(st.mutex);
  st.work.notify_all();
}

void WorkerPool::leave() {
  left_ = true;
  stop();
}

std::size_t WorkerPool::done() const { return state_->done.load(); }

std::size_t WorkerPool::wait(std::chrono::milliseconds interval, const std::function<bool()>& tick) {
  State& st = *state_;
  {
    std::unique_lock<std::mutex> lock(st.mutex);
    while (st.running > 0) {
      st.ended.wait_for(lock, interval);
      lock.unlock();
      if (tick && !tick()) stop();
      lock.lock();
    }
  }
  if (tick) tick();
  // Every worker has ended, under the mutex: their error is settled.
  if (st.error) std::rethrow_exception(st.error);
  return st.done.load();
}

void WorkerPool::launch() {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->running;
  }
  bool started = false;
  try {
    started = store_->run([state = state_, make = make_](ThreadStore::Keep& keep) mutable {
      work(*state, make, keep);
    });
  } catch (const std::bad_alloc&) {
    // No memory for the task itself: as when no thread can be had.
  }
  if (started) {
    ++launched_;
    return;
  }
  cannotLaunch_ = true;
  const std::lock_guard<std::mutex> lock(state_->mutex);
  --state_->running;
  state_->ended.notify_all();
}

void WorkerPool::work(State& st, MakeWorker& make, ThreadStore::Keep& keep) {
  try {
    const Worker worker = make(keep);
    while (!st.stopped.load()) {
      // The claim may run ahead of the list: the worker then waits for its index.
      const std::size_t i = st.next.fetch_add(1);
      if (i >= st.offered.load() && !st.waitFor(i)) break;
      worker(i);
      st.done.fetch_add(1);
    }
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(st.mutex);
      if (!st.error) st.error = std::current_exception();
    }
    st.stopped.store(true);
    const std::lock_guard<std::mutex> lock(st.mutex);
    st.work.notify_all();
  }
  // Whatever the worker's maker holds goes before the worker counts as ended.
  make = nullptr;
  const std::lock_guard<std::mutex> lock(st.mutex);
  --st.running;
  st.ended.notify_all();
}

}  // namespace histseg::pool
