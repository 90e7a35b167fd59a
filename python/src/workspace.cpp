#include "workspace.hpp"

#include <mutex>
#include <thread>
#include <vector>

namespace histseg::python {
namespace {

// At most this many idle workspaces are kept (about a megabyte each once warm); a
// burst of more threads than that makes fresh ones, which are dropped afterwards.
std::size_t idleLimit() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 16 : 2 * static_cast<std::size_t>(cores);
}

struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Workspace>> idle;
};

// Never destroyed: a thread still inside an analysis when the interpreter exits
// must not find the pool gone.
Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

}  // namespace

WorkspaceLease::WorkspaceLease() {
  Pool& p = pool();
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.idle.empty()) {
      workspace_ = std::move(p.idle.back());
      p.idle.pop_back();
    }
  }
  if (!workspace_) workspace_ = std::make_unique<Workspace>();
}

WorkspaceLease::~WorkspaceLease() {
  Pool& p = pool();
  const std::lock_guard<std::mutex> lock(p.mutex);
  if (p.idle.size() >= idleLimit()) return;
  try {
    p.idle.push_back(std::move(workspace_));
  } catch (...) {
    // Out of memory for the list: this workspace is simply not kept.
  }
}

}  // namespace histseg::python
