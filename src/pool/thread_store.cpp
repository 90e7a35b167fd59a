#include "pool/thread_store.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace histseg::pool {

// One thread of the store. Its record lives in State::threads until the thread has
// been joined, so a parked thread's condition and task are always there to hand it
// work.
struct ThreadStore::Thread {
  std::thread thread;
  std::condition_variable wake;
  std::function<void(Keep&)> task;
  Keep keep;
  bool ended = false;  // the thread no longer touches the state: join it (mutex)
};

struct ThreadStore::State {
  explicit State(std::size_t kept) : kept(kept) {
    // Parking never allocates: a thread that could not park would have to end.
    parked.reserve(kept);
  }

  const std::size_t kept;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Thread>> threads;  // every thread not yet joined
  std::vector<Thread*> parked;
  bool closing = false;

  // Joins the threads that have ended. With the mutex held: an ended thread no
  // longer takes it, so the join waits at most for it to return.
  void reap() {
    std::erase_if(threads, [](const std::unique_ptr<Thread>& t) {
      if (!t->ended) return false;
      t->thread.join();
      return true;
    });
  }
};

ThreadStore::ThreadStore(std::size_t kept) : state_(new State(kept)) {}

ThreadStore::~ThreadStore() {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closing = true;
    for (Thread* t : state_->parked) t->wake.notify_one();
  }
  // Nothing adds to the list any more; a thread still in its task ends after it.
  for (const std::unique_ptr<Thread>& t : state_->threads) t->thread.join();
  delete state_;
}

void ThreadStore::serve(State* home, Thread* self) {
  for (;;) {
    self->task(self->keep);
    self->task = nullptr;
    std::unique_lock<std::mutex> lock(home->mutex);
    if (home->closing || home->parked.size() >= home->kept) break;
    home->parked.push_back(self);
    // run() takes the thread off the list before it hands the task over; the
    // destructor leaves it on the list and says the store is closing.
    self->wake.wait(lock, [&] { return self->task != nullptr || home->closing; });
    if (!self->task) break;
  }
  // Made on this thread, so also let go on it, before the thread says it ended.
  { const Keep gone = std::move(self->keep); }
  const std::lock_guard<std::mutex> lock(home->mutex);
  self->ended = true;
}

bool ThreadStore::run(std::function<void(Keep&)> task) {
  State& state = *state_;
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.reap();
  if (!state.parked.empty()) {
    Thread* const t = state.parked.back();
    state.parked.pop_back();
    t->task = std::move(task);
    t->wake.notify_one();
    return true;
  }
  try {
    state.threads.reserve(state.threads.size() + 1);
    auto record = std::make_unique<Thread>();
    record->task = std::move(task);
    record->thread = std::thread(serve, state_, record.get());
    state.threads.push_back(std::move(record));  // never throws: room was reserved
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
}

std::size_t ThreadStore::parked() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->parked.size();
}

std::size_t ThreadStore::threads() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->threads.begin(), state_->threads.end(),
                                                [](const std::unique_ptr<Thread>& t) { return !t->ended; }));
}

void ThreadStore::lockForFork() { state_->mutex.lock(); }

void ThreadStore::unlockInParent() { state_->mutex.unlock(); }

void ThreadStore::renewInChild() { state_ = new State(state_->kept); }

}  // namespace histseg::pool
