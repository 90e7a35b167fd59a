#include "stream.hpp"

#include <cxxabi.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "fork_guard.hpp"
#include "gil.hpp"
#include "parked_threads.hpp"
#include "pool/worker_pool.hpp"
#include "result_object.hpp"
#include "workspace.hpp"

namespace histseg::python {

namespace {

// How often the main thread looks for signals while it waits: Ctrl-C is answered
// within this (and the image each worker is on, a fraction of a millisecond).
constexpr std::chrono::milliseconds kSignalPoll{20};

// Images between the caller and the workers per worker. The caller hands results
// back in order, so an image that takes long, or whose worker is put off its CPU by
// other jobs of the machine, holds the window up while the other workers go on; once
// they have run through the window they sleep until the caller, itself woken, reads
// more. With eight images a worker (a millisecond or two of work at 512 x 512) a
// worker held off for a few milliseconds stopped all the others several times a
// call; sixty-four keep them busy that long. An array analysed in place costs the
// window a reference; images read as a copy (the 170 x 170 grids, 29 or 116 KB) stay
// at eight a worker, so that a stream holds no more copies than before.
constexpr std::size_t kWindowPerThread = 64;
constexpr std::size_t kCopiesPerThread = 8;
constexpr std::size_t kMaxWindow = 4096;  // slots of about 2 KB; more with more threads

constexpr int kMaxThreads = 1024;

// Analyses the image of a slot in a workspace; any failure (out of memory) is kept
// for the caller.
template <typename Slot>
void analyseSlot(Slot& s, Workspace& ws) {
  try {
    s.result = analyseCopy(s.pixels, ws.analyser, ws.input, ws.result, ws.counted);
  } catch (...) {
    s.error = std::current_exception();
  }
}

// KeyboardInterrupt, SystemExit and the like: raised at once, not in their turn.
bool stopsAtOnce(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const py::error_already_set& e) {
    return !e.matches(PyExc_Exception);
  } catch (...) {
    return false;
  }
}

}  // namespace

struct ResultStream::Slot {
  PixelCopy pixels;
  std::unique_ptr<Analysis> result;
  std::exception_ptr error;
  std::atomic<bool> done{false};  // the result is there (set by its worker)
};

// The images go to the workers as the jobs of a worker pool whose list grows as
// the caller reads them (image n is job n); the results come back through the slots.
// The caller and the workers meet at a lock only to sleep and to wake each other: a
// worker marks its result done with an atomic flag, so that eight workers and the
// caller taking tens of thousands of results a second do not queue at the lock. The
// flag is set before the worker reads whether the caller sleeps, and the caller says
// it sleeps before it reads the flags (sequentially consistent atomics, both ways),
// so no wake-up is lost.
struct ResultStream::Shared {
  explicit Shared(std::size_t window) : slots(window) {}

  std::vector<Slot> slots;
  std::atomic<bool> waiting{false};    // the caller is asleep until a run of results

  // Set by the caller before `waiting`: its next result and how many in a row from
  // there it waits for.
  std::atomic<std::size_t> head{0};
  std::atomic<std::size_t> wanted{1};

  std::mutex mutex;
  std::condition_variable done;  // the caller sleeps on it
  std::exception_ptr failure;    // a worker could not make its workspace (mutex)

  // Whether the results from `head` are ready, `wanted` of them in a row.
  bool runReady() const {
    const std::size_t first = head.load();
    const std::size_t count = wanted.load();
    for (std::size_t n = 0; n < count; ++n) {
      if (!slots[(first + n) % slots.size()].done.load()) return false;
    }
    return true;
  }
};

int defaultThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ResultStream::ResultStream(py::handle images, int threads, std::string function)
    : function_(std::move(function)),
      threads_(std::clamp(threads, 1, kMaxThreads)),
      generation_(forkGeneration()),
      iterator_(py::reinterpret_steal<py::object>(PyObject_GetIter(images.ptr()))) {
  if (!iterator_) {
    PyErr_Clear();
    throw py::type_error(function_ + ": expected an iterable of images, got " + typeName(images));
  }
  const auto n = static_cast<std::size_t>(threads_);
  maxCopies_ = threads_ == 1 ? 1 : kCopiesPerThread * n;
  const std::size_t window =
      threads_ == 1 ? 1 : std::max(maxCopies_, std::min(kWindowPerThread * n, kMaxWindow));
  shared_ = std::make_shared<Shared>(window);
  if (threads_ == 1) return;
  // A worker keeps its workspace from stream to stream while its thread is parked:
  // the next stream finds the workspace warm in the caches of the CPU the thread ran
  // on, where one leased anew would have been warmed by another thread, on another
  // CPU. The workers hold the shared state, not the stream: a closed stream goes at
  // once, and the state with its images once the last worker has let go of it.
  const auto makeWorker = [shared = shared_](pool::ThreadStore::Keep& keep) -> pool::WorkerPool::Worker {
    Workspace* ws = nullptr;
    try {
      ws = &keep.get<Workspace>();
    } catch (...) {
      // Out of memory: the pool stops, and the caller raises this in its turn.
      const std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->failure) shared->failure = std::current_exception();
      shared->done.notify_one();
      throw;
    }
    return [shared, ws](std::size_t index) { work(*shared, *ws, index); };
  };
  workers_ = std::make_unique<pool::WorkerPool>(pool::WorkerPool::Open{}, static_cast<unsigned>(threads_),
                                                makeWorker, &parkedThreads());
}

ResultStream::~ResultStream() {
  try {
    shutDown();
  } catch (...) {
    // Nothing to report from a destructor; the workers are stopped all the same.
  }
}

bool ResultStream::forked() const { return forkGeneration() != generation_; }

ResultStream::Slot& ResultStream::slot(std::size_t index) {
  return shared_->slots[index % shared_->slots.size()];
}

void ResultStream::abandon() {
  // The parent's workers are not in this process, and the locks may be marked as
  // held by one of them: nothing of the shared state or of the pool can be used, or
  // freed, here.
  static_cast<void>(new std::shared_ptr<Shared>(std::move(shared_)));
  static_cast<void>(workers_.release());
  closed_ = true;
}

void ResultStream::publish() {
  ++tail_;
  if (threads_ == 1) return;
  // A worker starts with each image handed over, up to the number asked for. With no
  // thread to be had at all the caller analyses the images itself; with some, those
  // running share the images.
  workers_->offer(tail_);
  if (workers_->workers() == 0) threads_ = 1;
}

void ResultStream::fill() {
  const std::size_t window = shared_->slots.size();
  while (!inputDone_ && tail_ - head_ < window && copies_ < maxCopies_) {
    Slot& s = slot(tail_);
    // A plain reference, released by hand: see the note on daemon threads.
    PyObject* const item = PyIter_Next(iterator_.ptr());
    try {
      if (item == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        inputDone_ = true;
        break;
      }
      const std::string name = function_ + ": image " + std::to_string(tail_);
      copyInput(item, s.pixels, name.c_str());
      Py_DECREF(item);
      if (s.pixels.whole.empty()) ++copies_;
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      Py_XDECREF(item);
      inputError_ = std::current_exception();
      inputDone_ = true;
      iterator_ = py::none();
      if (stopsAtOnce(inputError_)) {
        const std::exception_ptr error = inputError_;
        shutDown();
        std::rethrow_exception(error);
      }
      break;
    }
    publish();
  }
  if (inputDone_) iterator_ = py::none();
}

void ResultStream::work(Shared& sh, Workspace& ws, std::size_t index) {
  Slot& s = sh.slots[index % sh.slots.size()];
  analyseSlot(s, ws);
  s.done.store(true);
  // Of two workers that finish the run together, one at least sees both flags.
  if (sh.waiting.load() && sh.runReady()) {
    const std::lock_guard<std::mutex> lock(sh.mutex);
    sh.done.notify_one();
  }
}

void ResultStream::waitForHead() {
  Shared& sh = *shared_;
  Slot& s = slot(head_);
  if (s.done.load()) return;
  // Woken for every result, the caller would take a wake-up per image, more than it
  // takes to hand the images over: it waits for a run of results as long as the
  // threads are many (all those in flight, fewer at the end), and hands them back
  // without waiting while the threads go on with those queued behind.
  sh.head.store(head_);
  sh.wanted.store(std::min<std::size_t>(static_cast<std::size_t>(threads_), tail_ - head_));
  sh.waiting.store(true);
  const auto ready = [&] { return sh.runReady() || sh.failure != nullptr; };
  const bool pollSignals = isMainThread();
  struct Awake {
    std::atomic<bool>& waiting;
    ~Awake() { waiting.store(false); }
  } awake{sh.waiting};
  for (;;) {
    bool now = false;
    withoutGil([&] {
      std::unique_lock<std::mutex> lock(sh.mutex);
      if (pollSignals) {
        now = sh.done.wait_for(lock, kSignalPoll, ready);
      } else {
        sh.done.wait(lock, ready);
        now = true;
      }
    });
    if (now) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  if (!s.done.load()) {
    const std::lock_guard<std::mutex> lock(sh.mutex);
    std::rethrow_exception(sh.failure);
  }
}

std::optional<py::object> ResultStream::next() {
  if (closed_) return std::nullopt;
  if (forked()) {
    abandon();
    throw std::runtime_error(function_ + ": this stream of results was started in the parent " +
                             "process before the fork; start another one in this process");
  }
  if (busy_) throw py::value_error(function_ + ": the stream is already running in another call");
  busy_ = true;
  struct Idle {
    bool& flag;
    ~Idle() { flag = false; }
  } idle{busy_};

  fill();
  if (head_ == tail_) {
    const std::exception_ptr error = inputError_;
    shutDown();
    if (error) std::rethrow_exception(error);
    return std::nullopt;
  }
  Slot& s = slot(head_);
  try {
    if (threads_ == 1) {
      WorkspaceLease ws;
      withoutGil([&] { analyseSlot(s, *ws); });
    } else {
      waitForHead();
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    shutDown();
    throw;
  }
  std::unique_ptr<Analysis> result = std::move(s.result);
  const std::exception_ptr error = s.error;
  s.error = nullptr;
  s.done.store(false);
  // Its worker is done with the array, or with the copy, which goes so that the
  // slots of a long stream do not each come to hold one.
  if (s.pixels.whole.empty()) {
    --copies_;
    s.pixels.gray.reset();
    s.pixels.values.reset();
    s.pixels.counts.reset();
  }
  s.pixels.whole.release();
  ++head_;
  if (error) {
    shutDown();
    std::rethrow_exception(error);
  }
  return wrapResult(std::move(result));
}

void ResultStream::leaveWithoutPython() {
  static_cast<void>(iterator_.release());
  shutDown();
}

void ResultStream::close() {
  // From the iterable's own code, while the stream reads from it (as a running
  // generator refuses to be closed from inside).
  if (busy_ && !closed_) throw py::value_error(function_ + ": the stream cannot be closed while it runs");
  shutDown();
}

void ResultStream::shutDown() {
  if (closed_) return;
  closed_ = true;
  iterator_ = py::none();
  if (forked()) {
    abandon();
    return;
  }
  // The arrays of the images analysed and not handed back are let go here, with the
  // GIL; those a worker may still be on (or is yet to skip) keep their reference, as
  // the slots go with the last worker, which holds no GIL.
  for (std::size_t i = head_; i < tail_; ++i) {
    if (slot(i).done.load()) slot(i).pixels.whole.release();
  }
  // Each worker stops after the image it is on and its thread parks for another
  // stream; the images and results left go with the last of them.
  if (workers_) workers_->leave();
  workers_.reset();
  shared_.reset();
}

py::list analyseAll(py::handle images, int threads, std::string function) {
  ResultStream stream(images, threads, std::move(function));
  py::list out;
  try {
    while (std::optional<py::object> result = stream.next()) {
      out.append(*result);
      // Between two results, as the interpreter does between two bytecodes: other
      // Python threads get their turn and signals are looked at, even when the next
      // result is ready at once.
      withoutGil([] {});
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  } catch (const abi::__forced_unwind&) {
    static_cast<void>(out.release());
    stream.leaveWithoutPython();
    throw;
  }
  return out;
}

}  // namespace histseg::python
