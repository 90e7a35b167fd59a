// histseg.objects: the objects of a class map, counted and measured by the objects
// library, as a label array and numpy columns.
#include "objects_entry.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "gil.hpp"
#include "objects/objects.hpp"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace histseg::python {
namespace {

// Builds one numpy column by calling `get` on each object in list order, so row i of every column
// describes the same object. T alone fixes the dtype Python sees, converting what `get` returns;
// an empty list gives an array of length 0.
template <typename T, typename Get>
py::array_t<T> column(const std::vector<objects::Object>& list, Get get) {
  py::array_t<T> out(static_cast<py::ssize_t>(list.size()));
  // This view skips bounds checks, which holds because the array was made with exactly list.size()
  // elements.
  auto view = out.template mutable_unchecked<1>();
  for (std::size_t i = 0; i < list.size(); ++i) view(static_cast<py::ssize_t>(i)) = get(list[i]);
  return out;
}

// The options of one call, from the Python arguments.
objects::Options objectOptions(const py::object& levels, bool join, bool split,
                               const py::object& minDistance, const py::object& minArea,
                               bool dropBorder, const py::object& pixelSize,
                               const std::string& side, bool keepHoles,
                               const py::object& splitHeight) {
  objects::Options options;
  if (!levels.is_none()) options.levels = levels.cast<std::vector<std::int32_t>>();
  if (levels.is_none()) objects::parseChoice(side, options);
  options.join = join;
  options.split = split;
  options.keepHoles = keepHoles;
  if (!minDistance.is_none()) options.minDistance = minDistance.cast<std::int32_t>();
  if (!minArea.is_none()) options.minArea = minArea.cast<std::int64_t>();
  if (!splitHeight.is_none()) options.splitHeight = splitHeight.cast<double>();
  options.dropBorder = dropBorder;
  if (!pixelSize.is_none()) options.pixelSize = pixelSize.cast<double>();
  return options;
}

objects::ClassMapView classMapOf(const py::array& classMap, std::size_t width,
                                 std::size_t height) {
  switch (classMap.itemsize()) {
    case 1: return objects::classMapView(static_cast<const std::uint8_t*>(classMap.data()), width, height);
    case 2: return objects::classMapView(static_cast<const std::uint16_t*>(classMap.data()), width, height);
    default: return objects::classMapView(static_cast<const std::int32_t*>(classMap.data()), width, height);
  }
}

// The image measured: a uint8 array, or a uint16 one whose samples are measured too
// (their 8-bit gray, the high byte, for the 8-bit columns). The views point into
// `array` and `high`, which the caller keeps while they are used.
struct MeasuredImage {
  py::array array;
  std::vector<std::uint8_t> high;
  objects::Gray8View gray;
  objects::SampleView samples;
  bool given = false, wide = false;
};

void measuredImage(const py::object& gray, std::size_t width, std::size_t height,
                   MeasuredImage& out) {
  if (gray.is_none()) return;
  out.given = true;
  out.array = gray.cast<py::array>();
  out.wide = out.array.itemsize() == 2;
  if (!out.wide) {
    out.gray = {static_cast<const std::uint8_t*>(out.array.data()), width, height, 0};
    return;
  }
  const auto* w = static_cast<const std::uint16_t*>(out.array.data());
  out.high.resize(width * height);
  for (std::size_t i = 0; i < out.high.size(); ++i) out.high[i] = static_cast<std::uint8_t>(w[i] >> 8);
  out.samples = {w, width, height, 0};
  out.gray = {out.high.data(), width, height, 0};
}

// The columns of objects.csv as arrays.
py::dict objectTable(const objects::Objects& found) {
  const auto& o = found.objects;
  py::dict table;
  table["id"] = column<std::uint32_t>(o, [](const objects::Object& x) { return x.id; });
  table["level"] = column<std::int32_t>(o, [](const objects::Object& x) { return x.level; });
  table["area"] = column<std::int64_t>(o, [](const objects::Object& x) { return x.area; });
  table["perimeter"] = column<double>(o, [](const objects::Object& x) { return x.perimeter; });
  table["diameter"] = column<double>(o, [](const objects::Object& x) { return x.diameter; });
  table["circularity"] = column<double>(o, [](const objects::Object& x) { return x.circularity; });
  table["centroid_x"] = column<double>(o, [](const objects::Object& x) { return x.centroidX; });
  table["centroid_y"] = column<double>(o, [](const objects::Object& x) { return x.centroidY; });
  table["bbox_x"] = column<std::int32_t>(o, [](const objects::Object& x) { return x.bboxX; });
  table["bbox_y"] = column<std::int32_t>(o, [](const objects::Object& x) { return x.bboxY; });
  table["bbox_width"] = column<std::int32_t>(o, [](const objects::Object& x) { return x.bboxWidth; });
  table["bbox_height"] = column<std::int32_t>(o, [](const objects::Object& x) { return x.bboxHeight; });
  table["mean_gray"] = column<double>(o, [](const objects::Object& x) { return x.meanGray; });
  table["sd_gray"] = column<double>(o, [](const objects::Object& x) { return x.sdGray; });
  table["mean_gray8"] = column<double>(o, [](const objects::Object& x) { return x.meanGray8; });
  table["sd_gray8"] = column<double>(o, [](const objects::Object& x) { return x.sdGray8; });
  table["border"] = column<bool>(o, [](const objects::Object& x) { return x.border; });
  if (found.pixelSize) {
    table["area_um2"] = column<double>(o, [](const objects::Object& x) { return x.areaUm2; });
    table["diameter_um"] = column<double>(o, [](const objects::Object& x) { return x.diameterUm; });
  }
  return table;
}

// `classMap`: a C-contiguous 2-D uint8, uint16 or int32 array; `gray`: None or a
// C-contiguous uint8 array of its shape (the package's Python side converts).
py::tuple findObjects(const py::array& classMap, const py::object& gray, const py::object& levels,
                      bool join, bool split, const py::object& minDistance, const py::object& minArea,
                      bool dropBorder, const py::object& pixelSize, const std::string& side,
                      bool keepHoles, const py::object& splitHeight) {
  const objects::Options options = objectOptions(levels, join, split, minDistance, minArea,
                                                 dropBorder, pixelSize, side, keepHoles,
                                                 splitHeight);
  const auto height = static_cast<std::size_t>(classMap.shape(0));
  const auto width = static_cast<std::size_t>(classMap.shape(1));
  const objects::ClassMapView view = classMapOf(classMap, width, height);
  MeasuredImage image;
  measuredImage(gray, width, height, image);
  objects::Objects found;
  std::string error;
  withoutGil([&] {
    try {
      found = objects::findObjects(view, options, image.given ? &image.gray : nullptr,
                                   image.wide ? &image.samples : nullptr);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
  });
  if (!error.empty()) throw py::value_error("histseg.objects: " + error);
  py::dict table = objectTable(found);
  // The label array owns the labels' own memory: no copy of the image's size.
  auto* owned = new std::vector<std::uint32_t>(std::move(found.labels));
  const py::capsule release(owned, [](void* p) { delete static_cast<std::vector<std::uint32_t>*>(p); });
  py::array_t<std::uint32_t> labels({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)},
                                    owned->data(), release);
  return py::make_tuple(labels, table);
}

}  // namespace

void bindObjects(py::module_& m) {
  // Callers run objects on threads of their own (the GIL is released): OpenCV's pool
  // beside them would only compete for the cores.
  objects::runInCallingThreads();
  m.def("_objects", &findObjects);
}

}  // namespace histseg::python
