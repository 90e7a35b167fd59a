// The worker pool: every index once, per-thread workers, stopping early, errors,
// threads from a store, and lists that grow while the workers run.
#include "pool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace histseg::pool {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsEveryIndexOnceOnItsWorkers) {
  for (const std::size_t count : {0u, 1u, 3u, 1000u}) {
    for (const unsigned threads : {1u, 4u, 64u}) {
      std::vector<std::atomic<int>> runs(count);
      std::mutex mutex;
      std::set<std::thread::id> made, used;
      {
        WorkerPool pool(count, threads, [&] {
          {
            const std::lock_guard<std::mutex> lock(mutex);
            made.insert(std::this_thread::get_id());
          }
          // Each worker is called on the thread that made it.
          return [&, id = std::this_thread::get_id()](std::size_t i) {
            EXPECT_EQ(std::this_thread::get_id(), id);
            runs[i].fetch_add(1);
            const std::lock_guard<std::mutex> lock(mutex);
            used.insert(id);
          };
        });
        int ticks = 0;
        EXPECT_EQ(pool.wait(1ms, [&] { return ++ticks > 0; }), count);
        EXPECT_GE(ticks, 1);  // at least the last call, after the workers ended
      }
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
      EXPECT_LE(made.size(), std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));
      EXPECT_TRUE(std::includes(made.begin(), made.end(), used.begin(), used.end()));
    }
  }
}

TEST(WorkerPool, ATickThatSaysStopStartsNoMoreIndexes) {
  std::atomic<std::size_t> ran{0};
  std::atomic<bool> release{false};
  WorkerPool pool(100000, 2, [&] {
    return [&](std::size_t) {
      ran.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(100us);
    };
  });
  // Once a worker holds an index, a tick stops the pool before letting it go on:
  // after that only the indexes already taken may finish, one a worker at most.
  const std::size_t done = pool.wait(1ms, [&] {
    if (ran.load() == 0) return true;
    pool.stop();
    release = true;
    return false;
  });
  EXPECT_EQ(done, ran.load());
  EXPECT_GE(done, 1u);
  EXPECT_LE(done, 2u);
}

TEST(WorkerPool, AWorkersExceptionStopsThePoolAndReachesTheCaller) {
  // One worker, so that what runs after the throw is certain: nothing.
  std::atomic<std::size_t> ran{0};
  WorkerPool pool(1000, 1, [&] {
    return [&](std::size_t i) {
      ran.fetch_add(1);
      if (i == 5) throw std::runtime_error("index 5");
    };
  });
  try {
    pool.wait(1ms, nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 5");
  }
  EXPECT_EQ(ran.load(), 6u);
}

TEST(WorkerPool, DestroyedWithoutWaitingStopsAndJoins) {
  std::atomic<std::size_t> ran{0};
  {
    WorkerPool pool(1u << 30, 4, [&] {
      return [&](std::size_t) { ran.fetch_add(1); };
    });
    std::this_thread::sleep_for(1ms);
  }
  const std::size_t after = ran.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ran.load(), after);  // no worker is left running
  EXPECT_LT(after, std::size_t{1} << 30);
}

TEST(WorkerPool, AMakerThatThrowsStopsThePoolAndReachesTheCaller) {
  std::atomic<std::size_t> ran{0};
  WorkerPool pool(1000, 1, [&]() -> WorkerPool::Worker { throw std::runtime_error("no workspace"); });
  try {
    pool.wait(1ms, nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no workspace");
  }
  EXPECT_EQ(ran.load(), 0u);
  EXPECT_EQ(pool.done(), 0u);
}

// Two pools one after the other on a store: the second one's workers run on the
// threads the first one's parked, and find what those threads kept.
TEST(WorkerPool, TakesParkedThreadsFromAStoreWithWhatTheyKeep) {
  constexpr unsigned threads = 3;
  ThreadStore store(8);
  std::mutex mutex;
  std::set<std::thread::id> firstIds, secondIds;
  std::vector<int> found;
  const auto run = [&](std::set<std::thread::id>& ids) {
    std::vector<std::atomic<int>> runs(300);
    WorkerPool pool(runs.size(), threads, [&](ThreadStore::Keep& keep) {
      int& pools = keep.get<int>();
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        found.push_back(pools);
      }
      ++pools;
      return [&](std::size_t i) { runs[i].fetch_add(1); };
    }, &store);
    EXPECT_EQ(pool.wait(1ms, nullptr), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  };
  run(firstIds);
  while (store.parked() != threads) std::this_thread::sleep_for(100us);
  run(secondIds);
  EXPECT_EQ(firstIds.size(), threads);
  EXPECT_EQ(firstIds, secondIds);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int>{0, 0, 0, 1, 1, 1}));
}

// An open list, offered in steps of several sizes: a worker starts with each index
// offered up to the number of threads, no index runs before it is offered, and
// every one runs once.
TEST(WorkerPool, AnOpenListRunsWhatIsOfferedAsItComes) {
  struct Case {
    std::vector<std::size_t> steps;  // the counts offered, in turn
    unsigned threads;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4},
      {{0, 0, 5, 5, 200}, 3},
      {{1000}, 8},
      {{3, 2, 1, 7}, 2},  // a smaller count changes nothing
      {{}, 4},
  };
  for (const Case& c : cases) {
    ThreadStore store(16);
    const std::size_t total = c.steps.empty() ? 0 : *std::max_element(c.steps.begin(), c.steps.end());
    std::vector<std::atomic<int>> runs(total);
    std::atomic<std::size_t> offered{0};
    std::atomic<bool> early{false};
    WorkerPool pool(WorkerPool::Open{}, c.threads, [&] {
      return [&](std::size_t i) {
        if (i >= offered.load()) early = true;
        runs[i].fetch_add(1);
      };
    }, &store);
    std::size_t most = 0;
    for (const std::size_t step : c.steps) {
      most = std::max(most, step);
      offered = most;
      pool.offer(step);
      EXPECT_EQ(pool.workers(), std::min<std::size_t>(most, c.threads));
    }
    pool.finish();
    EXPECT_EQ(pool.wait(1ms, nullptr), total);
    EXPECT_FALSE(early.load());
    for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// Workers waiting for an index that is never offered end when the pool is stopped.
TEST(WorkerPool, StopWakesTheWorkersWaitingForAnIndex) {
  ThreadStore store(4);
  std::atomic<std::size_t> ran{0};
  WorkerPool pool(WorkerPool::Open{}, 3, [&] {
    return [&](std::size_t) { ran.fetch_add(1); };
  }, &store);
  pool.offer(3);
  while (ran.load() < 3) std::this_thread::yield();
  pool.stop();
  EXPECT_EQ(pool.wait(1ms, nullptr), 3u);
  EXPECT_EQ(ran.load(), 3u);
}

// After leave() the pool goes without waiting for a worker still on its index; the
// worker ends once it returns, and its thread parks in the store.
TEST(WorkerPool, LeaveLetsThePoolGoWhileAWorkerRuns) {
  ThreadStore store(4);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto workerGone = std::make_shared<std::atomic<bool>>(false);
  auto ran = std::make_shared<std::atomic<std::size_t>>(0);
  {
    WorkerPool pool(WorkerPool::Open{}, 1, [=] {
      struct Gone {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Gone() { flag->store(true); }
      };
      auto gone = std::make_shared<Gone>();
      gone->flag = workerGone;
      return [=](std::size_t) {
        static_cast<void>(gone);
        started->store(true);
        while (!release->load()) std::this_thread::sleep_for(100us);
        ran->fetch_add(1);
      };
    }, &store);
    pool.offer(100);
    while (!started->load()) std::this_thread::yield();
    pool.leave();
  }
  EXPECT_FALSE(workerGone->load());  // still on its index
  release->store(true);
  while (store.parked() != 1) std::this_thread::sleep_for(100us);
  EXPECT_TRUE(workerGone->load());
  EXPECT_EQ(ran->load(), 1u);  // nothing started after leave()
}

}  // namespace
}  // namespace histseg::pool
