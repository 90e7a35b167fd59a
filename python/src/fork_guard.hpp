// What a fork must not cut through. A child process starts with the forking thread
// alone: a lock another thread held at the fork stays held in the child for good,
// and a library in the middle of a call is left half way. So the fork waits, in its
// prepare handler, until no thread is inside the image library (a load in progress
// finishes first), and takes the locks of the workspace pool and of the parked
// worker threads; the child starts with all of them free (and no parked thread).
// The analyses themselves hold no lock and need no waiting.
#pragma once

namespace histseg::python {

// Registers the handlers with pthread_atfork, once per process (later calls do
// nothing); throws std::runtime_error when they cannot be. Every fork runs them:
// os.fork, multiprocessing, subprocesses started with fork.
void registerForkHandlers();

// How many forks this process descends from (0 in the first process): a state made
// under another count was made by an ancestor, whose threads are not here. Needs no
// system call, unlike getpid.
unsigned forkGeneration();

// The lock of the workspace pool.
void lockWorkspacePool();
void unlockWorkspacePool();

// Held for as long as a thread calls into the image library: a fork waits until
// no thread holds one. Take it without the GIL, and let it go before taking the
// GIL back (the forking thread holds the GIL while it waits).
class ImageLibraryUse {
 public:
  ImageLibraryUse();
  ~ImageLibraryUse();
  ImageLibraryUse(const ImageLibraryUse&) = delete;
  ImageLibraryUse& operator=(const ImageLibraryUse&) = delete;
};

// For the tests: a thread that holds the workspace pool's lock and an
// ImageLibraryUse for `seconds`, as a thread in the middle of taking a workspace and
// of a load would; returns once both are held. A fork meanwhile waits for them.
void holdLocksFor(double seconds);

}  // namespace histseg::python
