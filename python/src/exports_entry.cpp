// histseg.to_geojson and histseg.export: the label image and the objects.csv text the
// package makes of histseg.objects' columns, through the writers histseg-batch uses.
#include "exports_entry.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "exports/exports.hpp"
#include "gil.hpp"
#include "report/palette.hpp"

namespace py = pybind11;

namespace histseg::python {
namespace {

// `labels`: a C-contiguous 2-D uint32 array; `gray`: None or a C-contiguous uint8
// array of its shape (the package's Python side converts).
struct Inputs {
  // `source` points at `table` beside it and into the numpy arrays, so once prepared an Inputs
  // must not be moved or copied, and the arrays must outlive it.
  exports::ObjectTable table;
  exports::Source source;
};

void prepare(Inputs& in, const py::array& labels, const py::object& gray, const std::string& csv,
             const std::vector<std::int32_t>& levels) {
  // Caught to put the package's name in front of the parser's message.
  try {
    in.table = exports::parseObjectsCsv(csv);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("histseg: ") + e.what());
  }
  in.source.table = &in.table;
  // Width comes before height, the reverse of numpy's order: labels of 100 rows and 200 columns
  // give 200, then 100.
  in.source.labels = {static_cast<const std::uint32_t*>(labels.data()),
                      static_cast<std::size_t>(labels.shape(1)),
                      static_cast<std::size_t>(labels.shape(0))};
  // The cast makes a temporary handle, but `gray` keeps the array alive, so the pointer stays
  // good.
  if (!gray.is_none()) in.source.gray = static_cast<const std::uint8_t*>(gray.cast<py::array>().data());
  for (const std::int32_t level : levels) {
    const report::Rgb c = report::classColour(level);
    in.source.colours.push_back({level, {c.r, c.g, c.b}});
  }
}

// Runs `work` without the GIL, so `work` must touch no Python object. Errors leave the lambda as
// text and are raised once withoutGil has returned: invalid_argument as ValueError, runtime_error
// as RuntimeError. The result type needs a default constructor.
template <typename Work>
auto run(Work work) {
  std::string error;
  bool bad = false;
  decltype(work()) result{};
  withoutGil([&] {
    try {
      result = work();
    } catch (const std::invalid_argument& e) {
      error = e.what();
      bad = true;
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  if (bad) throw py::value_error("histseg: " + error);
  if (!error.empty()) throw std::runtime_error("histseg: " + error);
  return result;
}

std::string geoJsonText(const py::array& labels, const py::object& gray, const std::string& csv,
                        const std::vector<std::int32_t>& levels) {
  Inputs in;
  prepare(in, labels, gray, csv, levels);
  return run([&] { return exports::geoJson(in.source); });
}

std::vector<std::string> writeAll(const py::array& labels, const py::object& gray,
                                  const std::string& csv, const std::vector<std::int32_t>& levels,
                                  const std::string& formats, const std::string& folder) {
  Inputs in;
  prepare(in, labels, gray, csv, levels);
  unsigned bits = 0;
  // Parsed before the writing starts, so an unknown format raises with no file written.
  try {
    bits = exports::parseFormats(formats);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(std::string("histseg.export: ") + e.what());
  }
  return run([&] { return exports::writeExports(in.source, bits, folder); });
}

}  // namespace

void bindExports(py::module_& m) {
  m.def("_geojson", &geoJsonText);
  m.def("_export", &writeAll);
}

}  // namespace histseg::python
