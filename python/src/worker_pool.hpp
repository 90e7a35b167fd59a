// Threads kept from one stream to the next. Starting eight threads took about a
// millisecond, as long as analysing eight images on one: a stream borrows parked
// threads instead, and its threads park again when it closes. The threads never
// touch Python.
#pragma once

#include <functional>

namespace histseg::python {

// Runs task() on a parked thread, or on a new one when none is parked. False when no
// thread could be had (then task is not run). The task must return for its thread
// to serve another; a thread that finds more threads parked than the pool keeps
// ends instead of parking.
bool runOnWorker(std::function<void()> task);

// For the fork handlers: the pool's lock, and the child's fresh pool (the parent's
// parked threads are not in the child).
void lockWorkerPool();
void unlockWorkerPool();
void resetWorkerPoolInChild();

}  // namespace histseg::python
