// The whole-image analysis of a 2-D array of any size, dtype and layout: its pixels
// counted in place through the array's strides (no contiguous copy), then analysed
// from those counts as the library's image entry analyses a view.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "histseg/histseg.hpp"

namespace histseg::python {

namespace py = pybind11;

// How the elements of an array become what is counted.
enum class ElementRule : std::uint8_t {
  Gray8,     // uint8: gray levels
  Samples16, // uint16: samples through a window
  Unit,      // float32/float64 in [0, 1]: samples round(x * 65535), through a window
  Levels,    // any other integer dtype: gray levels, values outside 0..255 left out
};

// A 2-D array as its bytes and strides, read without the GIL; `owner` keeps the
// array alive (a strong reference, released with the GIL held by release()).
struct WholeView {
  const unsigned char* data = nullptr;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::int64_t rowStride = 0;
  std::int64_t colStride = 0;
  int itemSize = 1;
  char kind = 'u';
  ElementRule rule = ElementRule::Gray8;
  const unsigned char* mask = nullptr;  // uint8, same shape, or null
  std::int64_t maskRowStride = 0;
  std::int64_t maskColStride = 0;
  SampleWindow window;
  bool refined = false;
  std::string function;  // the caller, for messages
  PyObject* owner = nullptr;
  PyObject* maskOwner = nullptr;

  bool empty() const { return data == nullptr; }
  void release();  // GIL held
};

// What counting found: the gray levels (Gray8, Levels) or the samples (Samples16,
// Unit), and the elements left out (Levels outside 0..255).
struct Counted {
  bool samples = false;
  std::array<std::uint64_t, kLevels> gray{};
  // The 65536 sample counts when `samples`: made once by countWhole and analysed in
  // place, no copy. A Counted kept from image to image keeps them: the samples from
  // sampleEnd on are all 0, so that 12-bit images clear, count and read 4096 of
  // them, not half a megabyte an image.
  std::unique_ptr<std::array<std::uint64_t, 65536>> sampleCounts;
  std::size_t sampleEnd = 65536;
  std::uint64_t leftOut = 0;
};

// The rule of a dtype, or false for one that is not counted (bool, complex, objects).
bool ruleOf(const py::dtype& dtype, ElementRule& rule);

// A view of `array` (2-D, a dtype ruleOf takes, native byte order) and `mask` (None
// or a 2-D uint8 array of its shape), references taken. GIL held; ValueError or
// TypeError naming `function` for anything else.
WholeView wholeView(py::handle array, py::handle mask, const char* function);

// Counts every element of the view inside its mask, into `counted` as it is (its
// sample counts, if any, are reused). No GIL. Throws py::value_error for a NaN or a
// float outside [0, 1].
void countWhole(const WholeView& view, Counted& counted, const std::string& function);

// The analysis of counts: samples through `window` (resolved in place for Auto and
// Full), the gray levels scaled and analysed. No GIL; py::value_error when no pixel
// is counted.
std::unique_ptr<Analysis> analyseCounted(const Counted& counted, SampleWindow window,
                                         bool refined, Analyser& analyser, Result& result,
                                         const std::string& function);

// histseg._core's entries of the whole-image analysis.
void bindWholeImage(py::module_& m);

}  // namespace histseg::python
