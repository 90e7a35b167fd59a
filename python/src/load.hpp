// histseg.load: an image file of any common format and size brought to the
// 170 x 170 grid of the analysis by the rules of histseg-batch (batch/gray_image.hpp),
// with the whole gray image beside it and, for the analysis of the whole image, the
// histogram of its pixels (inside a mask), 16-bit samples through a window. Built
// only with the batch tool's image code.
#pragma once

#include <pybind11/pybind11.h>

namespace histseg::python {

// Adds load() and the types it uses (LoadedImage, ImageError) to `m`.
void bindLoad(pybind11::module_& m);

}  // namespace histseg::python
