// Work without the GIL, and the GIL taken back in the ordinary flow of the code.
//
// When the interpreter exits while a daemon thread is inside a call, the thread must
// not take the GIL back: Python 3.11 ends such a thread with pthread_exit, whose
// unwinding aborts the process when it meets a destructor (pybind11's
// gil_scoped_release takes the GIL back in one). Here a thread that finds the
// interpreter finalizing waits, without the GIL, until the process ends; the exit
// goes on as if the thread were not there.
#pragma once

#include <Python.h>

#include <exception>
#include <utility>

namespace histseg::python {

// Takes the GIL back after PyEval_SaveThread gave `state`; see above.
void takeGil(PyThreadState* state);

// True in the interpreter's main thread: the one that runs signal handlers.
bool isMainThread();

// Records the interpreter's main thread (the one that finalizes it); called once when
// the module is imported, with the GIL.
void noteMainThread();

// Runs work() with the GIL released. An exception of work() is raised once the GIL
// is held again.
template <typename Work>
void withoutGil(Work&& work) {
  PyThreadState* const state = PyEval_SaveThread();
  std::exception_ptr failure;
  try {
    std::forward<Work>(work)();
  } catch (...) {
    failure = std::current_exception();
  }
  takeGil(state);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace histseg::python
