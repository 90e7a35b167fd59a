// histseg.analyse_image and histseg.analyse_histogram: the analysis of a gray image of
// any size from the histogram of all its pixels, and of given counts.
#include "image_entry.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis.hpp"
#include "gil.hpp"
#include "histseg/histseg.hpp"
#include "result_object.hpp"
#include "workspace.hpp"

namespace py = pybind11;

namespace histseg::python {
namespace {

// `image`: a C-contiguous 2-D uint8 or uint16 array; `mask`: None or a C-contiguous
// uint8 array of its shape (checked by the package's Python side, which converts
// masked arrays and bool masks).
py::object analyseImage(const py::array& image, const py::object& mask, int kind,
                        std::uint32_t lo, std::uint32_t hi, bool refined) {
  if (image.ndim() != 2) throw py::value_error("histseg.analyse_image: a 2-D array is needed");
  GrayView view;
  view.data = image.data();
  view.height = static_cast<std::size_t>(image.shape(0));
  view.width = static_cast<std::size_t>(image.shape(1));
  view.bits = static_cast<int>(image.itemsize()) * 8;
  view.rowStride = static_cast<std::size_t>(image.strides(0));
  MaskView maskView;
  py::array maskArray;
  if (!mask.is_none()) {
    maskArray = mask.cast<py::array>();
    maskView.data = static_cast<const std::uint8_t*>(maskArray.data());
    maskView.rowStride = static_cast<std::size_t>(maskArray.strides(0));
  }
  SampleWindow window{static_cast<SampleWindow::Kind>(kind), lo, hi};
  WorkspaceLease ws;
  std::string error;
  bool ok = false;
  std::unique_ptr<Analysis> analysis;
  withoutGil([&] {
    std::array<std::uint64_t, kLevels> counts{};
    ok = ws->analyser.analyseImage(view, mask.is_none() ? nullptr : &maskView, window, ws->result,
                                   &counts, error);
    if (ok) {
      analysis = takeCountsAnalysis(ws->result);  // no 170 x 170 grid was analysed
      analysis->countedAtOwnSize(counts);
      if (view.bits == 16) analysis->window = window;
      analysis->refined = refined;
    }
  });
  if (!ok) throw py::value_error("histseg.analyse_image: " + error);
  return wrapResult(std::move(analysis));
}

py::object analyseHistogram(const py::array_t<std::uint64_t, py::array::c_style>& counts,
                            bool refined) {
  if (counts.ndim() != 1 || counts.shape(0) != kLevels) {
    throw py::value_error("histseg.analyse_histogram: 256 counts are needed");
  }
  std::array<std::uint64_t, kLevels> wide{};
  for (int g = 0; g < kLevels; ++g) wide[static_cast<std::size_t>(g)] = counts.at(g);
  WorkspaceLease ws;
  bool ok = false;
  std::unique_ptr<Analysis> analysis;
  withoutGil([&] {
    ok = ws->analyser.analyseCountsLeavingImages(wide, ws->result);
    if (ok) {
      analysis = takeCountsAnalysis(ws->result);  // counts only: no image
      analysis->countedAtOwnSize(wide);
      analysis->refined = refined;
    }
  });
  if (!ok) throw py::value_error("histseg.analyse_histogram: the counts sum to 0 (or past 6e14)");
  return wrapResult(std::move(analysis));
}

}  // namespace

void bindImageEntries(py::module_& m) {
  m.def("_analyse_image", &analyseImage);
  m.def("_analyse_histogram", &analyseHistogram);
}

}  // namespace histseg::python
