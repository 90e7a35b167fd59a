// The life of the image library (libvips) in a process and in its threads, for the
// programs and the module that use image files: they start and stop it here and
// name none of it themselves.
#pragma once

namespace histseg::imageio {

// Starts libvips once for the process: one vips thread per image (the batch runs
// images in parallel instead), no operation cache, the loaders libvips calls
// untrusted blocked, and the messages of libvips and of GLib (its "GLib" and
// "GLib-GObject" domains) below errors dropped, not printed on standard error
// (failures are reported per image). False when libvips could not start.
bool startVips(const char* argv0);

// Stops libvips at the end of the process, after every image is done with.
void stopVips();

// The version of libvips in use, such as "8.14.1".
const char* vipsVersion();

// Releases libvips' state of this thread when it goes: one of these lives as long
// as each worker thread that reads images, and goes with it.
class ThreadRelease {
 public:
  ThreadRelease() = default;
  ~ThreadRelease();
  ThreadRelease(const ThreadRelease&) = delete;
  ThreadRelease& operator=(const ThreadRelease&) = delete;
};

// Forgets what libvips' shared error buffer holds: its text, from whichever thread,
// is never shown, and would only grow.
void clearLibraryErrors();

}  // namespace histseg::imageio
