// Workspaces for the module's analyses: an Analyser, a copy of the pixels, an input
// image, a Result and the counts of an array. An Analyser keeps the exponential rows
// of the width fit from one image to the next, and reused buffers are memory the
// process has already touched (the Result alone is a quarter of a megabyte), so an
// analysis costs no page faults. Each analysis borrows a workspace an earlier one has warmed; any number of
// threads analyse at once, each with a workspace of its own.
#pragma once

#include <memory>

#include "array_input.hpp"
#include "histseg/histseg.hpp"

namespace histseg::python {

struct Workspace {
  Analyser analyser;
  PixelCopy pixels;
  Image input;
  Result result;
  Counted counted;  // the counts of an array of any size (its 16-bit counts kept)
};

class WorkspaceLease {
 public:
  WorkspaceLease();   // takes an idle workspace, or makes one when none is idle
  ~WorkspaceLease();  // gives it back
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;

  Workspace& operator*() { return *workspace_; }
  Workspace* operator->() { return workspace_.get(); }

 private:
  std::unique_ptr<Workspace> workspace_;
};

}  // namespace histseg::python
