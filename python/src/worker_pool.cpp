#include "worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace histseg::python {
namespace {

// One parked thread: it sleeps on its own condition until a task is handed to it.
struct Parked {
  std::condition_variable wake;
  std::function<void()> task;
};

struct Pool {
  std::mutex lock;
  std::vector<Parked*> parked;
};

// Never destroyed (threads may still park as the process exits). A forked child
// gets a pool of its own: the parent's parked threads are not in it, and the old
// pool's lock may be held by one of them.
std::atomic<Pool*> current{new Pool};

// Enough for two streams on every CPU; more threads than that end when idle.
std::size_t keptThreads() {
  static const std::size_t kept = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max<std::size_t>(16, 2 * static_cast<std::size_t>(cores));
  }();
  return kept;
}

void serve(Pool* home, std::function<void()> task) {
  Parked self;
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock<std::mutex> lock(home->lock);
    if (home->parked.size() >= keptThreads()) return;
    try {
      home->parked.push_back(&self);
    } catch (const std::bad_alloc&) {
      return;
    }
    // runOnWorker takes `self` off the list before it hands the task over.
    self.wake.wait(lock, [&] { return static_cast<bool>(self.task); });
    task = std::move(self.task);
    self.task = nullptr;
  }
}

}  // namespace

bool runOnWorker(std::function<void()> task) {
  Pool* const pool = current.load();
  {
    const std::lock_guard<std::mutex> lock(pool->lock);
    if (!pool->parked.empty()) {
      Parked* const worker = pool->parked.back();
      pool->parked.pop_back();
      worker->task = std::move(task);
      worker->wake.notify_one();
      return true;
    }
  }
  try {
    std::thread(serve, pool, std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void lockWorkerPool() { current.load()->lock.lock(); }
void unlockWorkerPool() { current.load()->lock.unlock(); }
void resetWorkerPoolInChild() { current.store(new Pool); }

}  // namespace histseg::python
