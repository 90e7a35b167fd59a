#include "fork_guard.hpp"

#include "parked_threads.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <mutex>
#include <stdexcept>

namespace histseg::python {
namespace {

// Plain pthread objects, so that the child can initialise them afresh: its copies
// may be marked as held by a thread it does not have.
pthread_mutex_t poolLock = PTHREAD_MUTEX_INITIALIZER;
pthread_rwlock_t libraryLock;
std::atomic<unsigned> generation{0};

bool initLibraryLock() {
  pthread_rwlockattr_t attr;
  if (pthread_rwlockattr_init(&attr) != 0) return false;
  // A fork waiting for the loads in progress must not be overtaken by new ones.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  const bool ok = pthread_rwlock_init(&libraryLock, &attr) == 0;
  pthread_rwlockattr_destroy(&attr);
  return ok;
}

void beforeFork() {
  pthread_rwlock_wrlock(&libraryLock);
  pthread_mutex_lock(&poolLock);
  parkedThreads().lockForFork();
}

void afterForkInParent() {
  parkedThreads().unlockInParent();
  pthread_mutex_unlock(&poolLock);
  pthread_rwlock_unlock(&libraryLock);
}

void afterForkInChild() {
  generation.fetch_add(1);
  parkedThreads().renewInChild();
  pthread_mutex_init(&poolLock, nullptr);
  // Nothing can be reported from here; without the lock, loads would wait forever.
  if (!initLibraryLock()) std::abort();
}

}  // namespace

void registerForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!initLibraryLock() || pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) != 0) {
      throw std::runtime_error("histseg: cannot register the fork handlers (out of memory)");
    }
  });
}

unsigned forkGeneration() { return generation.load(std::memory_order_relaxed); }

void lockWorkspacePool() { pthread_mutex_lock(&poolLock); }
void unlockWorkspacePool() { pthread_mutex_unlock(&poolLock); }

void holdLocksFor(double seconds) {
  std::promise<void> held;
  std::future<void> ready = held.get_future();
  std::thread([seconds, held = std::move(held)]() mutable {
    const ImageLibraryUse use;
    lockWorkspacePool();
    held.set_value();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    unlockWorkspacePool();
  }).detach();
  ready.wait();
}

ImageLibraryUse::ImageLibraryUse() { pthread_rwlock_rdlock(&libraryLock); }
ImageLibraryUse::~ImageLibraryUse() { pthread_rwlock_unlock(&libraryLock); }

}  // namespace histseg::python
