// The worker pool: every index once, per-thread workers, stopping early, errors.
#include "pool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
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

}  // namespace
}  // namespace histseg::pool
