/*
 * Turns a 2-D array into a histogram by reading its elements through their strides, then analyses
 * that histogram instead of the pixels. wholeView checks the array with the GIL held and takes
 * references to it; countWhole then picks a counting loop by element rule and fills a Counted with
 * either gray levels or 16-bit samples. analyseCounted folds samples to grays through a window and
 * runs the analyser. The module's entries either do all of this in one call or split it, counting
 * each part separately and analysing counts passed in later. Counting and analysis run without the
 * GIL, so the view's references must be released after it is held again.
 */
#include "whole_image.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "array_input.hpp"
#include "gil.hpp"
#include "histogram/scaling.hpp"
#include "histseg/constants.hpp"
#include "result_object.hpp"
#include "workspace.hpp"

namespace histseg::python {
namespace {

using SampleArray = std::array<std::uint64_t, 65536>;

// The element at `p`: memcpy, since a view may start at any byte.
template <typename T>
inline T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// each(value) for every element inside the mask, visited in memory order: the axis
// of the shorter stride inside, so that a Fortran-order or transposed array is read
// as fast as a C-order one.
template <typename T, typename Each>
void eachElement(const WholeView& v, Each&& each) {
  // Strides are compared by size because a reversed axis has a negative one. A Fortran-order
  // float32 array of 1000 rows has rowStride 4 and colStride 4000, so the rows become the inner
  // axis.
  const bool colsInner = std::llabs(v.colStride) <= std::llabs(v.rowStride);
  const std::int64_t outer = colsInner ? v.rows : v.cols;
  const std::int64_t inner = colsInner ? v.cols : v.rows;
  const std::int64_t outerStride = colsInner ? v.rowStride : v.colStride;
  const std::int64_t innerStride = colsInner ? v.colStride : v.rowStride;
  // The mask follows the axes chosen for the image, each with its own stride, so a mask laid out
  // differently still lines up element for element.
  const std::int64_t maskOuter = colsInner ? v.maskRowStride : v.maskColStride;
  const std::int64_t maskInner = colsInner ? v.maskColStride : v.maskRowStride;
  for (std::int64_t o = 0; o < outer; ++o) {
    const unsigned char* p = v.data + o * outerStride;
    if (v.mask == nullptr) {
      // With packed elements the step is a compile-time constant, which leaves the compiler a
      // simpler loop than a stride known only at run time.
      if (innerStride == static_cast<std::int64_t>(sizeof(T))) {
        for (std::int64_t i = 0; i < inner; ++i) each(load<T>(p + i * std::int64_t{sizeof(T)}));
      } else {
        for (std::int64_t i = 0; i < inner; ++i) each(load<T>(p + i * innerStride));
      }
      continue;
    }
    const unsigned char* m = v.mask + o * maskOuter;
    for (std::int64_t i = 0; i < inner; ++i) {
      if (m[i * maskInner] != 0) each(load<T>(p + i * innerStride));
    }
  }
}

// line(first, n) for every line of the inner axis when those are packed (no mask,
// the inner stride one element): false, and nothing visited, otherwise.
template <typename T, typename Line>
bool eachPackedLine(const WholeView& v, Line&& line) {
  const bool colsInner = std::llabs(v.colStride) <= std::llabs(v.rowStride);
  const std::int64_t innerStride = colsInner ? v.colStride : v.rowStride;
  // A negative stride fails this test too, so a reversed line goes through eachElement instead.
  if (v.mask != nullptr || innerStride != static_cast<std::int64_t>(sizeof(T))) return false;
  const std::int64_t outer = colsInner ? v.rows : v.cols;
  const std::int64_t outerStride = colsInner ? v.rowStride : v.colStride;
  const auto inner = static_cast<std::size_t>(colsInner ? v.cols : v.rows);
  for (std::int64_t o = 0; o < outer; ++o) line(v.data + o * outerStride, inner);
  return true;
}

// Gray levels of a one-byte image. The packed path indexes the tables with raw bytes, so T has to
// be a one-byte unsigned type.
template <typename T>
void countGray(const WholeView& v, Counted& c) {
  // Four tables in turn, so that runs of one gray do not wait on one counter.
  std::array<std::array<std::uint64_t, kLevels>, 4> part{};
  const bool packed = eachPackedLine<T>(v, [&](const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    // A line of 10 pixels puts 8 through this loop and the last 2 into the first table below;
    // which table a pixel lands in does not matter, since they are summed at the end.
    for (; i + 4 <= n; i += 4) {
      ++part[0][p[i]];
      ++part[1][p[i + 1]];
      ++part[2][p[i + 2]];
      ++part[3][p[i + 3]];
    }
    for (; i < n; ++i) ++part[0][p[i]];
  });
  // eachPackedLine has visited nothing when it returns false, so no pixel is counted twice.
  if (!packed) {
    std::size_t k = 0;
    eachElement<T>(v, [&](T g) { ++part[k++ & 3][g]; });
  }
  for (int g = 0; g < kLevels; ++g) {
    const auto i = static_cast<std::size_t>(g);
    c.gray[i] = part[0][i] + part[1][i] + part[2][i] + part[3][i];
  }
}

template <typename T>
void countLevels(const WholeView& v, Counted& c) {
  eachElement<T>(v, [&](T x) {
    if (x >= 0 && x <= static_cast<T>(kMaxLevel)) {
      ++c.gray[static_cast<std::size_t>(x)];
    } else {
      ++c.leftOut;
    }
  });
}

// The end of the samples counted: past every sample whose bits `bits` has.
std::size_t endOfSamples(unsigned bits) { return std::size_t{1} << std::bit_width(bits); }

// Counts floats as 16-bit samples. Bad values are only flagged during the pass and reported after
// it, NaN first when both kinds occur.
template <typename T>
void countUnit(const WholeView& v, Counted& c, const std::string& function) {
  bool nan = false, outside = false;
  auto& samples = *c.sampleCounts;
  unsigned bits = 0;
  eachElement<T>(v, [&](T x) {
    const double d = static_cast<double>(x);
    // Written as a negation so that NaN, for which both comparisons are false, is caught here and
    // never reaches the conversion to an integer.
    if (!(d >= 0.0 && d <= 1.0)) {
      (std::isnan(d) ? nan : outside) = true;
      return;
    }
    // Adding 0.5 before truncating rounds to nearest: 0.5 gives 32768, and 1.0 gives 65535.5, cut
    // to 65535, the last index of the table.
    const auto sample = static_cast<unsigned>(d * 65535.0 + 0.5);
    ++samples[sample];
    bits |= sample;
  });
  if (nan) {
    throw py::value_error(function + ": the image holds NaN; numpy.nan_to_num(a) or a mask "
                                     "(mask=~numpy.isnan(a)) leaves it out");
  }
  if (outside) {
    throw py::value_error(function + ": a float image is taken with values in [0, 1] "
                                     "(skimage.img_as_float's); this one has values outside, "
                                     "rescale it (skimage.exposure.rescale_intensity)");
  }
  // Reached only when no value was refused; after a throw, sampleEnd keeps the full size set by
  // countWhole.
  c.sampleEnd = endOfSamples(bits);
}

void countSamples16(const WholeView& v, Counted& c) {
  auto& samples = *c.sampleCounts;
  // The OR of the samples bounds the largest: a running maximum, a chain of two steps
  // a sample, halved the speed of the counting; an OR is one step.
  unsigned bits = 0;
  eachElement<std::uint16_t>(v, [&](std::uint16_t x) {
    ++samples[x];
    bits |= x;
  });
  // The OR may exceed the largest sample but never its bit width: samples 5 and 8 give 13, four
  // bits, so the end is 16.
  c.sampleEnd = endOfSamples(bits);
}

// Levels of any other integer dtype, by its kind and size.
void countOtherIntegers(const WholeView& v, Counted& c) {
  if (v.kind == 'i') {
    switch (v.itemSize) {
      case 1: countLevels<std::int8_t>(v, c); return;
      case 2: countLevels<std::int16_t>(v, c); return;
      case 4: countLevels<std::int32_t>(v, c); return;
      default: countLevels<std::int64_t>(v, c); return;
    }
  }
  // Only unsigned elements of 4 or 8 bytes get here, because ruleOf sends the smaller unsigned
  // sizes to other rules.
  if (v.itemSize == 4) {
    countLevels<std::uint32_t>(v, c);
  } else {
    countLevels<std::uint64_t>(v, c);
  }
}

}  // namespace

// The view has no destructor and copying it takes no new reference, so this must be called on just
// one copy. The pointers are nulled, which makes a second call on the same view harmless.
void WholeView::release() {
  Py_XDECREF(owner);
  Py_XDECREF(maskOwner);
  owner = maskOwner = nullptr;
  data = mask = nullptr;
}

// The order of the tests matters: uint8 and uint16 are taken first, so the last integer test sees
// only the remaining dtypes. `rule` is left untouched when false is returned, as for float16.
bool ruleOf(const py::dtype& dtype, ElementRule& rule) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'u' && size == 1) {
    rule = ElementRule::Gray8;
  } else if (kind == 'u' && size == 2) {
    rule = ElementRule::Samples16;
  } else if (kind == 'f' && (size == 4 || size == 8)) {
    rule = ElementRule::Unit;
  } else if ((kind == 'u' || kind == 'i') && (size == 1 || size == 2 || size == 4 || size == 8)) {
    rule = ElementRule::Levels;
  } else {
    return false;
  }
  return true;
}

WholeView wholeView(py::handle object, py::handle mask, const char* function) {
  const std::string caller = function;
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(caller + ": expected a numpy array, got " + typeName(object));
  }
  const auto array = py::reinterpret_borrow<py::array>(object);
  WholeView v;
  // load() copies bytes as they lie, so an array in the other byte order would be misread and is
  // refused here.
  if (!ruleOf(array.dtype(), v.rule) || !array.dtype().attr("isnative").cast<bool>()) {
    throw py::type_error(caller + ": an image of dtype " +
                         py::str(array.dtype()).cast<std::string>() + " is not taken");
  }
  if (array.ndim() != 2) throw py::value_error(caller + ": a 2-D array is needed");
  // This is the address of element [0, 0], not of the lowest byte, which is what lets negative
  // strides work.
  v.data = static_cast<const unsigned char*>(array.data());
  v.rows = array.shape(0);
  v.cols = array.shape(1);
  v.rowStride = array.strides(0);
  v.colStride = array.strides(1);
  v.itemSize = static_cast<int>(array.itemsize());
  v.kind = array.dtype().kind();
  if (v.rows == 0 || v.cols == 0) throw py::value_error(caller + ": the image has no pixel");
  if (!mask.is_none()) {
    const auto m = py::reinterpret_borrow<py::array>(mask);
    // Any one-byte dtype passes, bool included, because counting asks only whether the byte is 0.
    if (m.ndim() != 2 || m.itemsize() != 1 || m.shape(0) != v.rows || m.shape(1) != v.cols) {
      throw py::value_error(caller + ": the mask is not of the image's shape");
    }
    v.mask = static_cast<const unsigned char*>(m.data());
    v.maskRowStride = m.strides(0);
    v.maskColStride = m.strides(1);
    v.maskOwner = m.inc_ref().ptr();
  }
  v.function = caller;
  // The raw pointer carries a reference of its own, since `array` drops its reference on return
  // while the view is still to be read.
  v.owner = array.inc_ref().ptr();
  return v;
}

// The gray levels are cleared on each call, but the sample table and sampleEnd are left alone for
// rules that do not use them. The next sample image therefore still knows how far to clear.
void countWhole(const WholeView& v, Counted& c, const std::string& function) {
  c.gray.fill(0);
  c.leftOut = 0;
  c.samples = v.rule == ElementRule::Samples16 || v.rule == ElementRule::Unit;
  if (c.samples) {
    if (c.sampleCounts) {
      // Only what the last count reached can be other than 0.
      std::fill_n(c.sampleCounts->begin(), c.sampleEnd, 0);
    } else {
      c.sampleCounts = std::make_unique<SampleArray>();  // zeroed
    }
    // If counting throws halfway, the table holds partial counts anywhere; the full size makes the
    // next call clear all of it.
    c.sampleEnd = c.sampleCounts->size();  // all of them, until this count is through
  }
  switch (v.rule) {
    case ElementRule::Gray8: countGray<std::uint8_t>(v, c); break;
    case ElementRule::Samples16: countSamples16(v, c); break;
    case ElementRule::Unit:
      if (v.itemSize == 4) {
        countUnit<float>(v, c, function);
      } else {
        countUnit<double>(v, c, function);
      }
      break;
    case ElementRule::Levels: countOtherIntegers(v, c); break;
  }
}

// `window` is a copy, so resolving it does not change the caller's; the resolved one is stored in
// the analysis.
std::unique_ptr<Analysis> analyseCounted(const Counted& c, SampleWindow window, bool refined,
                                         Analyser& analyser, Result& result,
                                         const std::string& function) {
  WideCounts counts = c.gray;
  if (c.samples) {
    const SampleArray& samples = *c.sampleCounts;
    if (!resolveWindow(samples.data(), c.sampleEnd, window)) {
      throw py::value_error(function + ": no pixel inside the mask");
    }
    counts.fill(0);
    // Several samples can map to one gray, hence the addition. Samples from sampleEnd on are 0 and
    // need no visit.
    for (std::uint32_t v = 0; v < c.sampleEnd; ++v) {
      if (samples[v] != 0) counts[windowGray(v, window)] += samples[v];
    }
  }
  // An int32 image filled with 300 has every element left out, so its message blames the values
  // rather than the mask.
  if (!analyser.analyseCountsLeavingImages(counts, result)) {
    throw py::value_error(function + (c.leftOut != 0 ? ": no value in 0..255 to count"
                                                     : ": no pixel inside the mask"));
  }
  std::unique_ptr<Analysis> a = takeCountsAnalysis(result);  // no 170 x 170 grid was analysed
  a->countedAtOwnSize(counts);
  if (c.samples) a->window = window;
  a->refined = refined;
  if (c.leftOut != 0) {
    a->messages.push_back(std::to_string(c.leftOut) +
                          " values outside 0..255 left out of the histogram");
  }
  return a;
}

namespace {

// The integer is the enumerator's own value, so the numbering of Kind is shared with the Python
// callers.
SampleWindow windowArgument(int kind, std::uint32_t lo, std::uint32_t hi) {
  return SampleWindow{static_cast<SampleWindow::Kind>(kind), lo, hi};
}

py::object analyseWhole(py::handle image, py::handle mask, int kind, std::uint32_t lo,
                        std::uint32_t hi, bool refined) {
  const char* const function = "histseg.analyse_image";
  WholeView view = wholeView(image, mask, function);
  WorkspaceLease ws;
  std::unique_ptr<Analysis> analysis;
  std::exception_ptr failure;
  withoutGil([&] {
    try {
      countWhole(view, ws->counted, function);
      analysis = analyseCounted(ws->counted, windowArgument(kind, lo, hi), refined, ws->analyser,
                                ws->result, function);
    } catch (...) {
      // Kept rather than thrown through, so that the view's references are released with the GIL
      // held before the error goes on.
      failure = std::current_exception();
    }
  });
  view.release();
  if (failure) std::rethrow_exception(failure);
  return wrapResult(std::move(analysis));
}

// The counts of one part of an image (a chunk of a dask array): (samples, counts,
// left out), counts 65536 samples or 256 gray levels.
py::tuple countPart(py::handle image, py::handle mask) {
  const char* const function = "histseg.analyse_image";
  WholeView view = wholeView(image, mask, function);
  Counted counted;
  std::exception_ptr failure;
  withoutGil([&] {
    try {
      countWhole(view, counted, function);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  view.release();
  if (failure) std::rethrow_exception(failure);
  // Always the full table, whatever sampleEnd is, so that the counts of different parts have the
  // same length and can be added element by element.
  py::array_t<std::uint64_t> out(counted.samples ? 65536 : kLevels);
  if (counted.samples) {
    std::copy(counted.sampleCounts->begin(), counted.sampleCounts->end(), out.mutable_data());
  } else {
    std::copy(counted.gray.begin(), counted.gray.end(), out.mutable_data());
  }
  return py::make_tuple(counted.samples, out, counted.leftOut);
}

// c_style makes the counts one contiguous block, which the plain pointer copies below rely on.
py::object analyseParts(const py::array_t<std::uint64_t, py::array::c_style>& counts,
                        bool samples, std::uint64_t leftOut, int kind, std::uint32_t lo,
                        std::uint32_t hi, bool refined) {
  const char* const function = "histseg.analyse_image";
  Counted counted;
  counted.samples = samples;
  counted.leftOut = leftOut;
  const auto n = static_cast<std::size_t>(counts.size());
  // Checked before copying, because the destination arrays have fixed sizes.
  if (n != (samples ? 65536u : static_cast<std::size_t>(kLevels))) {
    throw py::value_error(std::string(function) + ": not the counts of an image");
  }
  if (samples) {
    // sampleEnd stays at its default of 65536, so analyseCounted reads the whole table.
    counted.sampleCounts = std::make_unique<SampleArray>();
    std::copy(counts.data(), counts.data() + n, counted.sampleCounts->begin());
  } else {
    std::copy(counts.data(), counts.data() + n, counted.gray.begin());
  }
  WorkspaceLease ws;
  std::unique_ptr<Analysis> analysis;
  withoutGil([&] {
    analysis = analyseCounted(counted, windowArgument(kind, lo, hi), refined, ws->analyser,
                              ws->result, function);
  });
  return wrapResult(std::move(analysis));
}

}  // namespace

// No argument names or defaults are registered, so Python passes every argument by position.
void bindWholeImage(py::module_& m) {
  m.def("_analyse_whole", &analyseWhole);
  m.def("_count_part", &countPart);
  m.def("_analyse_parts", &analyseParts);
}

}  // namespace histseg::python
