// The thread store: parked threads reused with what they keep, the cap on parked
// threads, the destructor, and a child after fork.
#include "pool/thread_store.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace histseg::pool {
namespace {

using namespace std::chrono_literals;

// Returns once the store has `count` threads parked and no other (polling: a thread
// parks or ends after its task has returned, which the test cannot otherwise see).
void awaitParked(const ThreadStore& store, std::size_t count) {
  while (store.parked() != count || store.threads() != count) std::this_thread::sleep_for(100us);
}

// Runs `task` on the store and waits until it has returned. What the task signals
// with is its own, so it may still be in the signal when the caller goes on.
template <class Task>
void runAndWait(ThreadStore& store, Task task) {
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  ASSERT_TRUE(store.run([ran, &task](ThreadStore::Keep& keep) {
    task(keep);
    ran->set_value();
  }));
  done.wait();
}

TEST(ThreadStore, AParkedThreadServesTheNextTaskWithWhatItKept) {
  ThreadStore store(4);
  std::thread::id first, second;
  int seen = -1;
  runAndWait(store, [&](ThreadStore::Keep& keep) {
    first = std::this_thread::get_id();
    EXPECT_TRUE(keep.empty());
    keep.get<int>() = 41;
  });
  awaitParked(store, 1);
  runAndWait(store, [&](ThreadStore::Keep& keep) {
    second = std::this_thread::get_id();
    seen = keep.get<int>()++;
  });
  EXPECT_EQ(first, second);
  EXPECT_EQ(seen, 41);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(ThreadStore, KeepHoldsOneObjectReplacedByAnotherType) {
  ThreadStore::Keep keep;
  EXPECT_TRUE(keep.empty());
  EXPECT_EQ(keep.get<int>(), 0);  // made by value-initialisation
  keep.get<int>() = 7;
  EXPECT_EQ(keep.get<int>(), 7);
  keep.get<std::vector<int>>().push_back(3);  // the int goes
  EXPECT_EQ(keep.get<std::vector<int>>().size(), 1u);
  EXPECT_EQ(keep.get<int>(), 0);
}

// Five tasks at once, twice: the second time, exactly the threads the store could
// keep from the first find something kept; the others are new.
TEST(ThreadStore, KeepsAtMostItsCapOfThreadsParked) {
  constexpr std::size_t tasks = 5;
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    SCOPED_TRACE(kept);
    ThreadStore store(kept);
    const auto round = [&] {
      struct Meeting {
        std::latch together{tasks};
        std::latch finished{tasks};
        std::atomic<std::size_t> reused{0};
      };
      auto meeting = std::make_shared<Meeting>();
      for (std::size_t t = 0; t < tasks; ++t) {
        EXPECT_TRUE(store.run([meeting](ThreadStore::Keep& keep) {
          if (!keep.empty()) meeting->reused.fetch_add(1);
          keep.get<int>() = 1;
          meeting->together.arrive_and_wait();  // all five on threads of their own
          meeting->finished.count_down();
        }));
      }
      meeting->finished.wait();
      return meeting->reused.load();
    };
    EXPECT_EQ(round(), 0u);
    awaitParked(store, std::min(kept, tasks));
    EXPECT_EQ(round(), std::min(kept, tasks));
  }
}

TEST(ThreadStore, DestructorWaitsForTheTasksStillRunning) {
  std::atomic<bool> started{false}, finished{false};
  {
    ThreadStore store(2);
    ASSERT_TRUE(store.run([&](ThreadStore::Keep&) {
      started = true;
      std::this_thread::sleep_for(20ms);
      finished = true;
    }));
    while (!started.load()) std::this_thread::yield();
  }
  EXPECT_TRUE(finished.load());
}

TEST(ThreadStore, DestructorEndsParkedThreadsAndTheirKeep) {
  struct Counted {
    std::shared_ptr<int> token;
  };
  auto token = std::make_shared<int>(0);
  {
    ThreadStore store(2);
    runAndWait(store, [&](ThreadStore::Keep& keep) { keep.get<Counted>().token = token; });
    awaitParked(store, 1);
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);  // the parked thread's keep went with it
}

// A child process has none of the parent's threads: with the hooks around the fork
// it starts with an empty store whose tasks run; without them it would hand its
// first task to a parked thread that is not there, and wait for ever (the alarm
// turns that into a failure).
TEST(ThreadStore, AChildAfterForkGetsAFreshStoreThatWorks) {
  ThreadStore store(4);
  runAndWait(store, [](ThreadStore::Keep& keep) { keep.get<int>() = 5; });
  awaitParked(store, 1);

  store.lockForFork();
  const pid_t child = fork();
  if (child == 0) {
    store.renewInChild();
    alarm(60);
    if (store.parked() != 0) _exit(3);
    auto ran = std::make_shared<std::promise<bool>>();
    std::future<bool> fresh = ran->get_future();
    if (!store.run([ran](ThreadStore::Keep& keep) {
          const bool empty = keep.empty();
          keep.get<int>() = 9;
          ran->set_value(empty);
        })) {
      _exit(4);
    }
    if (!fresh.get()) _exit(5);
    awaitParked(store, 1);
    _exit(0);
  }
  store.unlockInParent();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The parent's store is as it was: its parked thread still has its 5.
  int seen = 0;
  runAndWait(store, [&](ThreadStore::Keep& keep) { seen = keep.get<int>(); });
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace histseg::pool
