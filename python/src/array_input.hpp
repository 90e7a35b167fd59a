// Reading numpy arrays into the library's fixed-size image, with errors that say
// what was expected. Everything here but widenPixels runs with the GIL held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analysis.hpp"
#include "whole_image.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "histseg/types.hpp"

namespace histseg::python {

namespace py = pybind11;

// The pixels of an image argument as the array stores them: uint8 values row by
// row in `gray`, or (`wide`) int32 values in `values`; or, for a LoadedImage analysed
// by the histogram of the whole image (`fromCounts`), the pixels of every gray level
// it counted. The copies are made when first needed, then kept: a stream's slots,
// most of which hold only a reference to an array, stay small.
struct PixelCopy {
  bool wide = false;
  bool fromCounts = false;
  std::unique_ptr<std::array<std::uint8_t, kPixelCount>> gray;
  std::unique_ptr<Image> values;
  // A LoadedImage's counts, made on demand: a stream's slots each hold a PixelCopy,
  // and hundreds of 2 KB tables made and freed with every call cost more than a
  // short call's analyses on several threads.
  std::unique_ptr<std::array<std::uint64_t, kLevels>> counts;
  std::optional<SampleWindow> window;  // a LoadedImage's, of 16-bit samples
  bool refined = false;                // a LoadedImage's limits="refined"
  bool resampled = false;              // a LoadedImage's grid, resampled by a large factor
  // An array of any other size or dtype, read in place by the analysis (its
  // reference released with the GIL once the analysis is done).
  WholeView whole;
};

// The window of a LoadedImage's `window` (None, or (kind, lo, hi) as load() gives
// it): none for None. TypeError or ValueError for anything else.
std::optional<SampleWindow> windowOf(py::handle window, const char* function);

// Copies an image argument: a 170 x 170 numpy array of dtype uint8 or int32 (native
// byte order), or a histseg.LoadedImage (its `image`). The elements are read through
// the array's strides (any layout: C or Fortran order, slices, transposes, broadcast
// views, padded rows): no contiguous copy of the array is made first.
// Anything else raises TypeError (not an array, another dtype, a masked array) or
// ValueError (another number of dimensions or another shape); `function` names the
// caller in the message.
void copyPixels(py::handle object, PixelCopy& copy, const char* function);

// What the analysis of an image argument reads: an array analyse() does not take as
// the 170 x 170 image (another shape, uint16, float, other integers) as a view of
// the whole image (analyse_image's rules, the window "auto"); otherwise as
// copyPixels, but of a LoadedImage
// loaded for the histogram of the whole image its `counts` (unless its region is the
// 170 x 170 grid itself without a mask), as histseg-batch analyses the file. Errors
// as copyPixels', and TypeError or ValueError for a LoadedImage whose histogram or
// counts are not what load() makes.
void copyInput(py::handle object, PixelCopy& copy, const char* function);

// The image the analysis reads: the int32 values, or the uint8 ones widened into
// `scratch`. Needs no GIL.
const Image& pixelImage(const PixelCopy& copy, Image& scratch);

// The analysis of a copy: the stages from its counts, or of its image (through
// `scratch`), or of an array of any size counted into `counted`, in `result`, whose
// figures the returned Analysis takes. Needs no GIL.
std::unique_ptr<Analysis> analyseCopy(const PixelCopy& copy, Analyser& analyser, Image& scratch,
                                      Result& result, Counted& counted);

// A gray image for apply_levels: an array of any shape of dtype uint8 or int32 (native
// byte order), or TypeError naming `function`. Masked arrays are dealt with by the
// Python side, which passes their data.
py::array levelsInput(py::handle object, const char* function);

// "list", "numpy.ndarray", ...: the type of `object` as a message shows it.
std::string typeName(py::handle object);

// Called once when the module is imported: the types copyPixels tells apart, and
// whether load() is there to be named in messages.
void noteImageTypes(py::handle loadedImage, bool withLoad);

}  // namespace histseg::python
