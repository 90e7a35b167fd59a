/*
 * Compares the calling thread with the main thread's ident, stored at import, to decide whether
 * takeGil restores its state or parks it.
 */
#include "gil.hpp"

#include <pybind11/pybind11.h>
#include <unistd.h>

#include <atomic>

namespace histseg::python {
namespace {

std::atomic<unsigned long> mainThread{0};

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

void noteMainThread() {
  namespace py = pybind11;
  // Asked of threading because the importing thread may not be the main one.
  const py::object ident = py::module_::import("threading").attr("main_thread")().attr("ident");
  mainThread = ident.cast<unsigned long>();
}

bool isMainThread() { return PyThread_get_thread_ident() == mainThread.load(); }

void takeGil(PyThreadState* state) {
  // The main thread must pass even now: parking it would hang the exit it runs.
  if (finalizing() && !isMainThread()) {
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }
  PyEval_RestoreThread(state);
}

}  // namespace histseg::python
