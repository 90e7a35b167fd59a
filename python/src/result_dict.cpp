#include "result_dict.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "array_input.hpp"

#include "histseg/constants.hpp"
#include "histseg/result_fields.hpp"
#include "main/flags.hpp"

#ifdef HISTSEG_PYTHON_JSON
#include "json/result_json.hpp"
#endif

namespace py = pybind11;

namespace histseg::python {
namespace {

// A float as result.json holds it: the double of its shortest decimal text that
// reads back to the same float; None when not finite.
py::object jsonFloat(float value) {
  // JSON has no NaN or infinity, so these become None here, and Field::figure turns None into NaN
  // again. An infinity therefore comes back as NaN.
  if (!std::isfinite(value)) return py::none();
  // Widening the float directly would show its rounding: 0.1f would print as 0.10000000149011612
  // in Python. The shortest text gives 0.1, which narrows to the same float when read back.
  return py::float_(shortestDouble(value));
}

// Text as the JSON file reads back: bytes that are not UTF-8 become U+FFFD.
py::str jsonText(const std::string& text) {
  // With the "replace" handler, bad bytes raise nothing, so a null result means another failure,
  // such as no memory, with the Python error already set.
  PyObject* str =
      PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
  if (str == nullptr) throw py::error_already_set();
  // The decoder returns a new reference, which is taken over here; borrowing it would leak the
  // string.
  return py::reinterpret_steal<py::str>(str);
}

// Lists only the levels that carry a mark, in rising order. With one mark of 7 at level 5 the list
// is [{'level': 5, 'mark': 7}], and with no marks it is empty. readMarks is the inverse.
py::list marks(const Marks& m) {
  py::list list;
  for (int level = 0; level < kLevels; ++level) {
    const std::int32_t mark = m[static_cast<std::size_t>(level)];
    if (mark != kNoMark) list.append(py::dict(py::arg("level") = level, py::arg("mark") = mark));
  }
  return list;
}

// Builds the dict of one record from its description, as result.json's document
// holds it: floats by jsonFloat, text by jsonText, an absent index or group None.
class DictVisitor {
 public:
  template <class T>
  void value(const char* name, const T& x) {
    // A Python dict keeps insertion order, so the keys come out in the order in which the
    // description visits the fields.
    out_[name] = leaf(x);
  }
  void index(const char* name, int i) {
    // Zero is a valid index and stays an int; only negative values mean none. Both arms are cast
    // to py::object because a conditional expression needs one common type.
    out_[name] = i < 0 ? py::object(py::none()) : py::object(py::int_(i));
  }
  // The qualified name is needed: inside the class, plain marks would find this member and not the
  // free function.
  void marks(const char* name, const Marks& m) { out_[name] = python::marks(m); }
  template <class R>
  void record(const char* name, const R& r) {
    out_[name] = dictOf(r);
  }
  template <class R>
  void records(const char* name, const std::vector<R>& list) {
    py::list out;
    for (const R& r : list) out.append(dictOf(r));
    out_[name] = out;
  }
  template <class F>
  void group(const char* name, bool present, F&& fields) {
    // The key is written even when the group is absent, so a reader can tell None from a missing
    // key. The fields callable is not run in that case.
    if (!present) {
      out_[name] = py::none();
      return;
    }
    DictVisitor inner;
    fields(inner);
    out_[name] = inner.out_;
  }

  // Each record gets a fresh visitor, so nested records cannot mix their keys with those of the
  // record around them.
  template <class R>
  static py::dict dictOf(const R& r) {
    DictVisitor v;
    describe(v, r);
    return v.out_;
  }
  // Moves the dict out, so it must be the last call on a visitor.
  py::dict take() { return std::move(out_); }

 private:
  template <class T>
  static py::object leaf(const T& x) {
    // bool has to be tested first, as it also counts as an integral type: true would otherwise
    // reach Python as the int 1.
    if constexpr (std::is_same_v<T, bool>) {
      return py::bool_(x);
    } else if constexpr (std::is_integral_v<T>) {
      return py::int_(x);
    } else if constexpr (std::is_floating_point_v<T>) {
      return jsonFloat(x);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return jsonText(x);
    } else {
      // A vector or a fixed array: a list.
      py::list out;
      // Recurses, so vectors of vectors become nested lists. The cast pins the element to its
      // value_type, since the type deduced for leaf decides which branch is compiled.
      for (const auto& e : x) out.append(leaf(static_cast<const typename T::value_type&>(e)));
      return out;
    }
  }

  py::dict out_;
};

}  // namespace

py::object resultDictDirect(const Analysis& a) {
  DictVisitor v;
  describeResult(v, a);
  return v.take();
}

static py::object documentDict(const Analysis& a);

namespace {

const char* windowKindName(SampleWindow::Kind kind) {
  switch (kind) {
    case SampleWindow::Kind::Auto: return "auto";
    case SampleWindow::Kind::Full: return "full";
    case SampleWindow::Kind::Fixed: return "fixed";
    case SampleWindow::Kind::HighByte: break;
  }
  return "high-byte";
}

// result.json's "source" of what the result says of its input, its keys in order:
// the flags, under refined limits those limits with their classes (the pixels of the
// histogram analysed, where histseg-batch counts the image's own), the pixels counted
// and those in no class with their share, and the window of 16-bit samples. The flags
// and the counts only where they say more than the figures do (pixels counted at the
// image's own size, a grid resampled by a large factor), so that the dictionary of a
// 170 x 170 analysis stays the document of its figures; none when nothing applies.
py::object sourceOf(const Analysis& a) {
  py::dict source;
  const auto ownUnclassified = static_cast<std::uint64_t>(std::max(a.unclassified, 0L));
  const bool counted = a.pixelsCounted != kPixelCount || a.resampled ||
                       a.unclassifiedPixels != ownUnclassified;
  if (counted) {
    py::list flags;
    for (const std::string& f : a.flags()) flags.append(f);
    source["flags"] = flags;
  }
  if (a.refined) {
    py::list limits, classes;
    for (const LevelClass& c : a.appliedClasses()) {
      if (c.lastGray < kMaxLevel) limits.append(c.lastGray);
      py::dict entry;
      entry["first_gray"] = c.firstGray;
      entry["last_gray"] = c.lastGray;
      entry["level"] = c.level;
      entry["pixels"] = c.pixels;
      classes.append(entry);
    }
    py::dict refined;
    refined["classes"] = classes;
    refined["limits"] = limits;
    source["limits_refined"] = refined;
  }
  if (counted) {
    source["pixels_counted"] = a.pixelsCounted;
    source["unclassified_pixels"] = a.unclassifiedPixels;
    source["unclassified_share"] = a.unclassifiedShare();
  }
  if (a.window) {
    py::dict window;
    window["hi"] = a.window->hi;
    window["kind"] = windowKindName(a.window->kind);
    window["lo"] = a.window->lo;
    source["window"] = window;
  }
  if (source.empty()) return py::none();
  return source;
}

// The dictionary with its "source" in the sorted place the document has it.
py::object withSource(py::object d, const Analysis& a) {
  const py::object source = sourceOf(a);
  if (source.is_none()) return d;
  py::dict sorted;
  bool placed = false;
  for (const auto& item : py::reinterpret_borrow<py::dict>(d)) {
    if (!placed && item.first.cast<std::string>() > "source") {
      sorted["source"] = source;
      placed = true;
    }
    sorted[item.first] = item.second;
  }
  if (!placed) sorted["source"] = source;
  return sorted;
}

}  // namespace

py::object resultDict(const Analysis& a) { return withSource(documentDict(a), a); }

static std::optional<SampleWindow> windowFromDict(py::handle d, const std::string& caller) {
  if (!py::isinstance<py::dict>(d)) return std::nullopt;
  const py::dict dict = py::reinterpret_borrow<py::dict>(d);
  if (!dict.contains("source") || !py::isinstance<py::dict>(dict["source"])) return std::nullopt;
  const py::dict source = dict["source"];
  if (!source.contains("window") || source["window"].is_none()) return std::nullopt;
  try {
    const py::dict w = source["window"].cast<py::dict>();
    return windowOf(py::make_tuple(w["kind"], w["lo"], w["hi"]), caller.c_str());
  } catch (const py::cast_error&) {
    throw py::type_error(caller + ": d['source']['window'] is not a window");
  }
}

// Whether the document's source says refined limits were applied: then they must be
// those the refinement gives for its figures.
static bool refinedFromDict(py::handle d, const Analysis& a, const std::string& caller) {
  const py::dict dict = py::reinterpret_borrow<py::dict>(d);
  if (!dict.contains("source") || !py::isinstance<py::dict>(dict["source"])) return false;
  const py::dict source = dict["source"];
  if (!source.contains("limits_refined") || source["limits_refined"].is_none()) return false;
  const std::string key = caller + ": d['source']['limits_refined']['limits']";
  std::vector<int> given;
  try {
    const py::dict refined = source["limits_refined"].cast<py::dict>();
    for (const py::handle v : refined["limits"].cast<py::list>()) given.push_back(v.cast<int>());
  } catch (const py::cast_error&) {
    throw py::type_error(key + " is not a list of gray levels");
  } catch (const py::error_already_set&) {
    throw py::type_error(key + " is not a list of gray levels");
  }
  std::vector<int> expected;
  const Marks marks = a.refinedMarks();
  for (int g = 1; g < kMaxLevel; ++g) {
    if (marks[static_cast<std::size_t>(g)] != kNoMark) expected.push_back(g);
  }
  if (given != expected) {
    throw py::value_error(key + " are not the refined limits of the document's analysis");
  }
  return true;
}

static py::object documentDict(const Analysis& a) {
#ifdef HISTSEG_PYTHON_JSON
  // The document as histseg-batch writes it, text that is not UTF-8 replaced, read
  // back by Python's own json module: the dict json.load gives for result.json.
  const std::unique_ptr<Result> r = toResult(a);
  const std::string text = json::resultToJson(*r).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
  return py::module_::import("json").attr("loads")(py::str(text));
#else
  return resultDictDirect(a);
#endif
}

// ---- Reading a dictionary back ------------------------------------------------

namespace {

// A value of the dictionary and the path that leads to it, for messages:
// "d['fits'][2]['width']".
class Field {
 public:
  Field(py::handle value, std::string path, const std::string& function)
      : value_(value), path_(std::move(path)), function_(function) {}

  // A missing key raises ValueError with the path, not a bare KeyError. The new Field's path grows
  // by the key, so chained lookups such as root["histogram"]["raw"] report where they stopped.
  Field operator[](const char* key) const {
    const py::dict d = dict();
    if (!d.contains(key)) {
      throw py::value_error(function_ + ": " + path_ + " has no key '" + key + "'");
    }
    return Field(d[key], path_ + "['" + key + "']", function_);
  }
  bool has(const char* key) const { return dict().contains(key); }

  // The elements of a list (or tuple), `count` of them unless count is negative.
  std::vector<Field> items(py::ssize_t count = -1) const {
    // Checked explicitly because a str is a Python sequence too and would otherwise be split into
    // characters.
    if (!py::isinstance<py::list>(value_) && !py::isinstance<py::tuple>(value_)) wrongType("a list");
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(value_);
    const auto n = static_cast<py::ssize_t>(seq.size());
    if (count >= 0 && n != count) {
      fail(std::to_string(count) + " elements, not " + std::to_string(n));
    }
    std::vector<Field> out;
    out.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
      out.emplace_back(seq[static_cast<std::size_t>(i)], path_ + "[" + std::to_string(i) + "]", function_);
    }
    return out;
  }

  bool isNone() const { return value_.is_none(); }

  // The default bounds are those of T, and callers narrow them where a value is used as an index
  // or a count. Bounds passed in must lie within T, which is what makes the final cast lossless.
  template <typename T>
  T integer(long long least = std::numeric_limits<T>::min(),
            long long most = std::numeric_limits<T>::max()) const {
    // Python's bool is a subclass of int, so True would pass the first test and read as 1.
    if (!PyLong_Check(value_.ptr()) || PyBool_Check(value_.ptr())) wrongType("an int");
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value_.ptr(), &overflow);
    // -1 is both a legal value and the error return, so only a pending exception tells them apart.
    // An int too large for long long, such as 2**70, raises nothing but sets overflow, and is
    // refused by the next test.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < least || v > most) {
      fail("an int from " + std::to_string(least) + " to " + std::to_string(most) + ", not " +
           py::str(value_).cast<std::string>());
    }
    return static_cast<T>(v);
  }

  bool boolean() const {
    if (!PyBool_Check(value_.ptr())) wrongType("a bool");
    return value_.ptr() == Py_True;
  }

  // A float figure (an int is taken too); None, a figure that was not finite, reads
  // back as NaN.
  float figure() const {
    if (isNone()) return std::numeric_limits<float>::quiet_NaN();
    if ((!PyFloat_Check(value_.ptr()) && !PyLong_Check(value_.ptr())) || PyBool_Check(value_.ptr())) {
      wrongType("a float");
    }
    // An int too large for a double sets OverflowError, which the next line passes on.
    const double v = PyFloat_AsDouble(value_.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<float>(v);
  }

  // Text as the library holds it: UTF-8, surrogate escapes back to their bytes.
  std::string text() const {
    if (!PyUnicode_Check(value_.ptr())) wrongType("a str");
    PyObject* bytes = PyUnicode_AsEncodedString(value_.ptr(), "utf-8", "surrogateescape");
    if (bytes == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
  }

  // Raises ValueError, for a value of the right type but wrong content; wrongType raises
  // TypeError. Both never return, so code after a call may rely on the check having held.
  [[noreturn]] void fail(const std::string& what) const {
    throw py::value_error(function_ + ": " + path_ + " must be " + what);
  }

 private:
  py::dict dict() const {
    if (!py::isinstance<py::dict>(value_)) wrongType("a dict");
    return py::reinterpret_borrow<py::dict>(value_);
  }
  [[noreturn]] void wrongType(const char* what) const {
    throw py::type_error(function_ + ": " + path_ + " must be " + what + ", not " + typeName(value_));
  }

  // Borrowed: no reference is held, so the dictionary given to analysisFromDict must stay alive
  // and unchanged while Fields are in use.
  py::handle value_;
  std::string path_;
  // A reference shared by all Fields of one call, so the string must outlive them. Never pass a
  // literal to the constructor: it would bind to a temporary.
  const std::string& function_;
};

template <typename T, std::size_t N>
void readNumbers(const Field& f, std::array<T, N>& out) {
  // Exactly N elements are required; a shorter or longer list is refused before anything is
  // written to out.
  const std::vector<Field> items = f.items(static_cast<py::ssize_t>(N));
  for (std::size_t i = 0; i < N; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      out[i] = items[i].figure();
    } else {
      out[i] = items[i].template integer<T>();
    }
  }
}

void readMarks(const Field& f, Marks& out) {
  // Levels missing from the list must read as unmarked, whatever out held before.
  out.fill(kNoMark);
  std::array<bool, kLevels> seen{};
  for (const Field& m : f.items()) {
    // The range check comes first because level indexes both arrays below.
    const int level = m["level"].integer<int>(0, kMaxLevel);
    if (seen[static_cast<std::size_t>(level)]) m["level"].fail("a level listed once");
    seen[static_cast<std::size_t>(level)] = true;
    out[static_cast<std::size_t>(level)] = m["mark"].integer<std::int32_t>();
  }
}

void readFlatRun(const Field& f, int& windows, int& lower, int& upper) {
  windows = f["windows"].integer<int>();
  lower = f["lower"].integer<int>();
  upper = f["upper"].integer<int>();
}

// Undoes DictVisitor::index: None becomes -1. An explicit -1 in the dictionary is refused, so
// there is only one way to write "no entry".
int readTableEntry(const Field& f) { return f.isNone() ? -1 : f.integer<int>(0); }

std::vector<LimitTest> readLimitTests(const Field& f) {
  std::vector<LimitTest> out;
  for (const Field& t : f.items()) {
    out.push_back(LimitTest{t["level"].integer<int>(), t["distance"].figure(),
                            t["residual"].figure(), t["taken"].boolean()});
  }
  return out;
}

// The keys that belong to peaked fits only. Keep them in step with the peaked branch of readFit,
// or a stray figure will go unnoticed.
constexpr const char* kPeakedFields[] = {"peak_level", "peak_count", "width_left", "error_left",
                                         "width_right", "error_right", "width", "error"};

FitRecord readFit(const Field& f) {
  FitRecord r;
  r.lower = f["lower"].integer<int>();
  r.upper = f["upper"].integer<int>();
  r.center = f["center"].integer<int>();
  r.centerCount = f["center_count"].integer<std::int32_t>();
  r.lowerCount = f["lower_count"].integer<std::int32_t>();
  r.upperCount = f["upper_count"].integer<std::int32_t>();
  r.uniformError = f["uniform_error"].integer<long>();
  r.uniformWidth = f["uniform_width"].integer<std::int32_t>();
  r.peaked = f["peaked"].boolean();
  r.tableEntry = readTableEntry(f["table_entry"]);
  if (r.peaked) {
    r.peakLevel = f["peak_level"].integer<int>();
    r.peakCount = f["peak_count"].integer<std::int32_t>();
    r.width1 = f["width_left"].integer<std::int32_t>();
    r.error1 = f["error_left"].figure();
    r.width2 = f["width_right"].integer<std::int32_t>();
    r.error2 = f["error_right"].figure();
    r.width = f["width"].integer<std::int32_t>();
    r.error = f["error"].figure();
  } else {
    // An interval that is not peaked has no such figures (the library leaves them 0):
    // one given anyway would be dropped without a word.
    for (const char* key : kPeakedFields) {
      // The message reads, for example: d['fits'][0]['peaked'] must be true for a fit with
      // 'width'.
      if (f.has(key)) f["peaked"].fail(std::string("true for a fit with '") + key + "'");
    }
  }
  return r;
}

// The pixels counted, those in no class and the resampled flag of the document's
// source; a document without them (a result.json of the 170 x 170 grid, or one of an
// earlier version) is of the 28 900 pixels analysed, its unclassified ones those.
void readCounted(py::handle d, Analysis& a, const std::string& caller) {
  a.unclassifiedPixels = static_cast<std::uint64_t>(std::max(a.unclassified, 0L));
  const py::dict dict = py::reinterpret_borrow<py::dict>(d);
  if (!dict.contains("source") || !py::isinstance<py::dict>(dict["source"])) return;
  const Field source(dict["source"], "d['source']", caller);
  if (source.has("pixels_counted")) {
    const auto counted = source["pixels_counted"].integer<std::int64_t>(1);
    a.pixelsCounted = static_cast<std::uint64_t>(counted);
    a.unclassifiedPixels =
        static_cast<std::uint64_t>(source["unclassified_pixels"].integer<std::int64_t>(0, counted));
  }
  if (source.has("flags")) {
    for (const Field& f : source["flags"].items()) {
      a.resampled = a.resampled || f.text() == kFlagResampled;
    }
  }
}

WideningRecord readWidening(const Field& f) {
  WideningRecord w;
  w.tableEntry = f["table_entry"].integer<int>();
  w.lowerBefore = f["lower_before"].integer<int>();
  w.upperBefore = f["upper_before"].integer<int>();
  w.width = f["width"].integer<std::int32_t>();
  w.peakLevel = f["peak_level"].integer<int>();
  w.peakCount = f["peak_count"].integer<std::int32_t>();
  w.left = readLimitTests(f["left"]);
  w.right = readLimitTests(f["right"]);
  w.lowerAfter = f["lower_after"].integer<int>();
  w.upperAfter = f["upper_after"].integer<int>();
  w.error = f["error"].figure();
  return w;
}

}  // namespace

std::unique_ptr<Analysis> analysisFromDict(py::handle d, py::handle image, const char* function) {
  const std::string caller = function;
  const Field root(d, "d", caller);
  auto a = std::make_unique<Analysis>();
  a->completed = root["completed"].boolean();
  a->status = root["status"].integer<int>();
  const Field read = root["read"];
  a->read.stored = read["stored"].integer<int>(0, kPixelCount);
  a->read.surplus = read["surplus"].integer<int>(0);
  a->read.outOfRange = read["out_of_range"].integer<int>(0, kPixelCount);
  a->read.malformed = read["malformed"].integer<int>(0);
  a->read.bounded = read["bounded"].boolean();
  for (const Field& m : root["messages"].items()) a->messages.push_back(m.text());
  readNumbers(root["histogram"]["raw"], a->raw);
  readNumbers(root["histogram"]["smoothed"], a->smoothed);
  const Field marks = root["marks"];
  readMarks(marks["flat"], a->flatMarks);
  readMarks(marks["screen"], a->screenMarks);
  readMarks(marks["fit"], a->fitMarks);
  readMarks(marks["widen"], a->widenMarks);
  for (const Field& w : root["scan_windows"].items()) {
    a->flat.windows.push_back(ScanWindow{w["index"].integer<int>(), w["first"].integer<int>(),
                                         w["last"].integer<int>(), w["vmax"].integer<std::int32_t>(),
                                         w["vmin"].integer<std::int32_t>(), w["ratio"].figure(),
                                         w["flat"].boolean()});
  }
  for (const Field& r : root["flat_runs"].items()) {
    FlatRun run;
    readFlatRun(r, run.windows, run.lower, run.upper);
    a->flat.runs.push_back(run);
  }
  const Field longest = root["longest_flat_run"];
  a->flat.found = !longest.isNone();
  if (a->flat.found) {
    int lower = 0, upper = 0;
    readFlatRun(longest, a->flat.longestWindows, lower, upper);
    a->flat.longestLower = lower;
    a->flat.longestUpper = upper;
  }
  for (const Field& s : root["screened"].items()) {
    a->screened.push_back(ScreenedInterval{s["lower"].integer<int>(), s["upper"].integer<int>(),
                                           s["mean_left"].figure(), s["mean_right"].figure(),
                                           s["mean_centre"].figure(), s["marked"].boolean()});
  }
  for (const Field& f : root["fits"].items()) a->fits.push_back(readFit(f));
  readNumbers(root["fit_table"]["errors_min"], a->errors_min);
  readNumbers(root["fit_table"]["b_min"], a->b_min);
  for (const Field& w : root["widenings"].items()) a->widenings.push_back(readWidening(w));
  for (const Field& c : root["classes"].items()) {
    a->classes.push_back(LevelClass{c["first_gray"].integer<int>(0, kMaxLevel),
                                    c["last_gray"].integer<int>(0, kMaxLevel),
                                    c["level"].integer<std::int32_t>(), c["pixels"].integer<long>(0)});
  }
  a->unclassified = root["unclassified"].integer<long>(0, kPixelCount);
  a->window = windowFromDict(d, caller);
  a->refined = refinedFromDict(d, *a, caller);
  readCounted(d, *a, caller);

  if (!image.is_none()) {
    PixelCopy copy;
    copyPixels(image, copy, function);
    a->image = copy.wide ? Plane::narrowImage(*copy.values) : Plane::fromGray(copy.gray->data());
    // The levelled image is worked out from the image and the limits, which only
    // makes sense for the image the dictionary was made of.
    Histogram counts{};
    for (std::size_t k = 0; k < kPixelCount; ++k) {
      const std::int32_t g = a->image.at(k);
      if (g >= 0 && g <= kMaxLevel) ++counts[static_cast<std::size_t>(g)];
    }
    if (counts != a->raw) {
      throw py::value_error(caller + ": the histogram of the image is not d['histogram']['raw']: " +
                            "the dictionary was made of another image");
    }
  }
  return a;
}

}  // namespace histseg::python
