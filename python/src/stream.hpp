// Analyses of a stream of images on threads of the library: what analyse_iter
// returns and what analyse_many runs.
//
// The calling thread, with the GIL, takes the images from the Python iterable and
// copies their pixels out; worker threads, which never touch Python, analyse them;
// the calling thread hands the results back in input order. At most `window` images
// are between the two (read ahead, being analysed, or analysed and not yet handed
// back), so memory does not grow with the length of the input. While it waits for
// a result the calling thread holds no GIL; the main thread looks for signals every
// few tens of milliseconds meanwhile, so Ctrl-C stops a long stream at once, its
// workers with it.
//
// A daemon thread may be ended by the interpreter at exit while it runs the
// iterable's Python code inside the stream: the unwinding that ends it passes through
// these frames without the GIL, so they hold Python objects as plain handles (the
// functions' arguments too) and let go of the rest without touching them.
#pragma once

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "array_input.hpp"

namespace histseg::pool {
class WorkerPool;
}

namespace histseg::python {

struct Workspace;

namespace py = pybind11;

class ResultStream {
 public:
  // `images` is any iterable; `threads` the number of worker threads (at least 1;
  // with 1 the calling thread analyses, without the GIL). `function` names the
  // Python function in messages. GIL held.
  ResultStream(py::handle images, int threads, std::string function);
  ~ResultStream();  // close(), GIL held
  ResultStream(const ResultStream&) = delete;
  ResultStream& operator=(const ResultStream&) = delete;

  // The next result in input order, or nothing at the end. An exception of the input
  // (a bad image, an error of the iterable) is raised when its turn comes, after the
  // results before it, and ends the stream; so does KeyboardInterrupt (or any error
  // of a signal handler) while waiting. GIL held.
  std::optional<py::object> next();

  // Stops the workers (each finishes the image it is on, without the caller waiting
  // for it) and drops what is left. Further next() calls return nothing. ValueError
  // from inside a next() of the same stream (the iterable's code). GIL held.
  void close();

  // True once the stream is used in a process forked from the one that started it.
  bool forked() const;

  // For a thread the interpreter ends while it unwinds through the stream (a daemon
  // thread at exit): stops the workers and lets go of the iterable without touching
  // it, since the thread no longer holds the GIL.
  void leaveWithoutPython();

 private:
  struct Slot;
  struct Shared;

  void fill();                  // GIL: reads images until the window is full
  void publish();               // GIL: hands the slot at tail_ to the workers
  void waitForHead();           // GIL held; released while it waits
  // A worker's job, image `index`: no GIL, never touches Python.
  static void work(Shared& sh, Workspace& ws, std::size_t index);
  void abandon();               // in a forked child: forget the parent's threads
  void shutDown();              // close() from inside the stream's own calls
  Slot& slot(std::size_t index);

  std::string function_;
  int threads_;
  unsigned generation_;            // forkGeneration() when the stream was made
  py::object iterator_;
  bool inputDone_ = false;
  std::exception_ptr inputError_;  // raised when head_ reaches tail_
  bool closed_ = false;
  bool busy_ = false;              // a call is in progress (possibly without the GIL)
  std::size_t head_ = 0;           // next result to hand back
  std::size_t tail_ = 0;           // next image to read; head_ <= tail_ <= head_ + window
  std::size_t copies_ = 0;         // images between head_ and tail_ read as a copy
  std::size_t maxCopies_ = 1;
  std::shared_ptr<Shared> shared_;  // also held by every worker
  std::unique_ptr<pool::WorkerPool> workers_;  // none when the caller analyses
};

// The results of every image of `images` in order, as a list. GIL held.
py::list analyseAll(py::handle images, int threads, std::string function);

// The threads of the library that make sense here: the CPUs this process may run on.
int defaultThreads();

}  // namespace histseg::python
