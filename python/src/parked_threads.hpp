// The module's threads, parked from one stream to the next (see pool/thread_store.hpp).
// The threads never touch Python.
#pragma once

#include "pool/thread_store.hpp"

namespace histseg::python {

// The one store of the module, made on first use and never destroyed: threads may
// still park in it as the process exits. The fork handlers hold it across a fork.
pool::ThreadStore& parkedThreads();

}  // namespace histseg::python
