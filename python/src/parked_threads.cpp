#include "parked_threads.hpp"

#include <algorithm>
#include <thread>

namespace histseg::python {

pool::ThreadStore& parkedThreads() {
  // Enough for two streams on every CPU; more threads than that end when idle.
  static pool::ThreadStore* const store = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return new pool::ThreadStore(std::max<std::size_t>(16, 2 * static_cast<std::size_t>(cores)));
  }();
  return *store;
}

}  // namespace histseg::python
