// Threads kept between uses. Starting eight threads takes about a millisecond, as
// long as analysing eight small images on one: a caller that runs short bursts of
// work (a stream of a few hundred images) borrows parked threads instead, and they
// park again when their task returns. Each thread keeps one object of its own from
// task to task (a workspace), warm in the caches of the CPU it ran on.
//
// A store is an object like any other: whoever needs one owns it. A process that
// forks while a store has threads calls the fork hooks around the fork, so that the
// child (which has none of those threads) starts with an empty store.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace histseg::pool {

class ThreadStore {
 public:
  // What a store thread keeps from one task to the next: one object of any type,
  // made on first use and destroyed when the thread ends.
  class Keep {
   public:
    // The T this thread keeps, made with T's default constructor when it keeps
    // nothing or an object of another type (which is destroyed first). Throws what
    // making a T throws; the thread then keeps nothing.
    template <class T>
    T& get() {
      if (auto* held = dynamic_cast<Held<T>*>(held_.get())) return held->value;
      held_.reset();
      auto made = std::make_unique<Held<T>>();
      T& value = made->value;
      held_ = std::move(made);
      return value;
    }

    // Whether the thread keeps an object at all.
    bool empty() const { return held_ == nullptr; }

   private:
    struct Base {
      virtual ~Base() = default;
    };
    template <class T>
    struct Held final : Base {
      T value{};
    };
    std::unique_ptr<Base> held_;
  };

  // A store that keeps at most `kept` threads parked; a thread that finds that many
  // parked when its task returns ends instead (with 0, every thread ends after its
  // task, as a plain thread would).
  explicit ThreadStore(std::size_t kept);

  // Ends the parked threads and waits for every thread of the store, the tasks still
  // running included. No run() may be in progress or follow.
  ~ThreadStore();

  ThreadStore(const ThreadStore&) = delete;
  ThreadStore& operator=(const ThreadStore&) = delete;

  // Runs task(keep) on a parked thread, or on a new one when none is parked. False
  // when no thread could be had (no memory, no more threads): task is then dropped
  // without being run. The task must not throw (as on a std::thread, an exception
  // ends the program) and must return for its thread to serve another. Safe from
  // any thread.
  bool run(std::function<void(Keep&)> task);

  // The threads parked now (waiting for a task). Safe from any thread.
  std::size_t parked() const;

  // The threads of the store that have not ended: parked, or in a task, or between
  // the two. Safe from any thread.
  std::size_t threads() const;

  // The fork hooks. lockForFork() in the prepare handler holds the store still;
  // unlockInParent() in the parent's handler lets it go; renewInChild() in the
  // child's makes the store empty (the parent's threads are not in the child, and
  // the lock is left held by the prepare handler: the old state is left as it is,
  // never freed).
  void lockForFork();
  void unlockInParent();
  void renewInChild();

 private:
  struct Thread;
  struct State;
  static void serve(State* home, Thread* self);

  State* state_;
};

}  // namespace histseg::pool
