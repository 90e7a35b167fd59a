#include "workspace.hpp"

#include <thread>
#include <vector>

#include "fork_guard.hpp"

namespace histseg::python {
namespace {

// At most this many idle workspaces are kept (about a megabyte each once warm); a
// burst of more threads than that makes fresh ones, which are dropped afterwards.
// Worked out once: the count of CPUs is read from a file each time it is asked for.
std::size_t idleLimit() {
  static const std::size_t limit = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? std::size_t{16} : 2 * static_cast<std::size_t>(cores);
  }();
  return limit;
}

// Never destroyed: a thread still inside an analysis when the interpreter exits
// must not find the pool gone. Its lock is the fork-safe one of fork_guard.hpp: a
// child forked while another thread took or returned a workspace starts with the
// lock free (the workspaces the parent's other threads held are simply not there).
std::vector<std::unique_ptr<Workspace>>& idle() {
  static auto* const instance = new std::vector<std::unique_ptr<Workspace>>;
  return *instance;
}

class PoolLock {
 public:
  PoolLock() { lockWorkspacePool(); }
  ~PoolLock() { unlockWorkspacePool(); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
};

}  // namespace

WorkspaceLease::WorkspaceLease() {
  {
    const PoolLock lock;
    std::vector<std::unique_ptr<Workspace>>& list = idle();
    if (!list.empty()) {
      workspace_ = std::move(list.back());
      list.pop_back();
    }
  }
  if (!workspace_) workspace_ = std::make_unique<Workspace>();
}

WorkspaceLease::~WorkspaceLease() {
  const PoolLock lock;
  std::vector<std::unique_ptr<Workspace>>& list = idle();
  if (list.size() >= idleLimit()) return;
  try {
    list.push_back(std::move(workspace_));
  } catch (...) {
    // Out of memory for the list: this workspace is simply not kept.
  }
}

}  // namespace histseg::python
