/*
 * Wraps an Analysis as the Python class histseg.Result and converts what the C++ side describes
 * into Python values. A property getter checks `self` with analysisOf and then either computes its
 * value directly or runs describeResult with an ObjectVisitor that converts the one field asked
 * for. Records go through a RecordBuilder, which lays their fields out in the order of the named
 * tuple class held in a process-wide registry. bindResult must fill that registry before a record
 * is made, since lookups throw for a name not registered. Array views point into the Analysis
 * itself and hold the Result as their base, so they stay valid after the caller drops the Result.
 */
#include "result_object.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "array_input.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "histseg/result_fields.hpp"
#include "record_names.hpp"
#include "result_dict.hpp"

namespace histseg::python {
namespace {

// A record type of histseg._records and its fields in order.
struct RecordClassInfo {
  // A bare handle: registerRecordTypes takes a reference and gives it up, so no destructor touches
  // the type when the process ends.
  py::handle type;
  // The position of a name here is its slot in the tuple; RecordBuilder relies on that.
  std::vector<std::string> fields;
};

// The record types, taken once when the module is imported and kept for the life
// of the process (never released), so a record can be made whatever has become of
// the modules' attributes.
struct RecordTypes {
  // std::less<> lets find take a string_view without building a string. Map nodes do not move when
  // others are added, which the pointers cached by classOf depend on.
  std::map<std::string, RecordClassInfo, std::less<>> byName;
};

// The registry is allocated on first use and held by pointer, so its destructor does not run at
// exit, when the interpreter may already be gone.
RecordTypes& records() {
  static RecordTypes* const types = new RecordTypes;
  return *types;
}

// The reference returned may be kept: it points into a map node of the registry. An unknown name
// is a logic_error, as it can only come from a mismatch between this code and the Python package.
const RecordClassInfo& recordClass(const char* name) {
  const auto it = records().byName.find(std::string_view(name));
  if (it == records().byName.end()) {
    throw std::logic_error(std::string("histseg._records has no record type ") + name);
  }
  return it->second;
}

// A read-only view of `data`, kept alive by `owner`.
template <typename T>
py::array view(const T* data, std::vector<py::ssize_t> shape, py::handle owner) {
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t stride = sizeof(T);
  // Row-major strides in bytes, built from the last dimension back: a 170 x 170 plane of uint16
  // gets 2 for the columns, then 2 * 170 = 340 for the rows. The test before the decrement ends
  // the unsigned loop after index 0 without wrapping.
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    stride *= shape[d];
  }
  // Passing a base makes pybind11 refer to `data`; without one it would copy. None also counts as
  // a base but keeps nothing alive, so an owner of None suits only data that outlives the array.
  py::array array(py::dtype::of<T>(), std::move(shape), std::move(strides), data, owner);
  // pybind11 makes such an array writable even though `data` is const. Clearing the flag keeps
  // Python code from changing the Analysis through the view.
  array.attr("flags").attr("writeable") = false;
  return array;
}

template <typename T, std::size_t N>
py::array view(const std::array<T, N>& data, py::handle owner) {
  return view(data.data(), {static_cast<py::ssize_t>(N)}, owner);
}

// A read-only 170 x 170 view of a plane, or None for a result without images.
py::object planeView(const Plane& plane, py::handle owner) {
  const std::vector<py::ssize_t> shape{kImageRows, kImageCols};
  switch (plane.type()) {
    case Plane::Type::U8: return view(plane.data(), shape, owner);
    case Plane::Type::U16:
      // The plane hands out its storage as bytes; the type tag tells which element type the
      // pointer has to be read as, and the strides follow from that type.
      return view(reinterpret_cast<const std::uint16_t*>(plane.data()), shape, owner);
    case Plane::Type::I32:
      return view(reinterpret_cast<const std::int32_t*>(plane.data()), shape, owner);
    case Plane::Type::None: break;
  }
  return py::none();
}

// The class of the record type R, looked up once.
template <class R>
const RecordClassInfo& classOf() {
  // One static for each R, so the map is searched once per record type. If the lookup throws, the
  // static stays uninitialised and the next call tries again.
  static const RecordClassInfo* const info = &recordClass(RecordClass<R>::text.name);
  return *info;
}

// Fills a record of one class field by field, in the class's order: a field of the
// class that the description leaves out (the bell of a fit that is not peaked) is
// None. A field the class lacks, or one out of its order, means histseg._records is
// not the module this extension was built with.
class RecordBuilder {
 public:
  // The tuple starts at full length with null slots. Each must be filled before Python code sees
  // it, which put and finish ensure between them.
  RecordBuilder(const RecordClassInfo& c, const char* name)
      : class_(c), name_(name), items_(c.fields.size()) {}

  // Skipping forward is what makes a field optional. With class fields a, b, c and a description
  // giving a then c, slot b becomes None and c lands in slot 2. A later put of b would find no
  // match ahead and throw.
  void put(const char* field, py::object value) {
    while (next_ < class_.fields.size() && class_.fields[next_] != field) setNone(next_++);
    if (next_ == class_.fields.size()) {
      throw std::logic_error(std::string("histseg._result_records is not the module of this build: ") +
                             name_ + " has no field " + field + " in this place");
    }
    // PyTuple_SET_ITEM takes over the reference and does not drop what the slot held before. That
    // fits here because value.release() gives the reference up and the slot is still null.
    PyTuple_SET_ITEM(items_.ptr(), static_cast<py::ssize_t>(next_++), value.release().ptr());
  }

  // The record: tuple.__new__(class, items), as the class's own _make does, without
  // the Python frame of its __new__.
  py::object finish() {
    while (next_ < class_.fields.size()) setNone(next_++);
    // tuple.__new__ takes a single iterable, so the items are wrapped in an argument tuple of one
    // element.
    const py::tuple args = py::make_tuple(items_);
    // Called with the subclass as the type, this returns a new instance of the named tuple class
    // holding the items, or null with a Python error set. The reference is new, hence the steal
    // below.
    PyObject* record =
        PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(class_.type.ptr()), args.ptr(), nullptr);
    if (record == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(record);
  }

 private:
  void setNone(std::size_t i) {
    PyTuple_SET_ITEM(items_.ptr(), static_cast<py::ssize_t>(i), py::none().release().ptr());
  }

  // Held by reference: the class info must outlive the builder, as entries of the registry do.
  const RecordClassInfo& class_;
  const char* name_;
  py::tuple items_;
  // Slots below this index are filled and those from it on are still null; it only moves forward.
  std::size_t next_ = 0;
};

// Turns the fields of a record of the description into Python values: numbers and
// text as Python's, vectors as lists, fixed arrays and marks as read-only numpy
// views kept alive by `owner` (the Result), records as the named tuples of
// histseg._records. It either fills one record (`into`), or picks the one field
// `pick` (with `field`, that field of the group `pick`).
class ObjectVisitor {
 public:
  // Filling mode: pick_ stays null, so wanted accepts every name and each field goes straight to
  // the builder.
  ObjectVisitor(py::handle owner, RecordBuilder& into) : owner_(owner), into_(&into) {}
  // Picking mode: into_ stays null and the value found is kept in picked_. A null `field` asks for
  // the whole of `pick`, which may itself be a group.
  ObjectVisitor(py::handle owner, const char* pick, const char* field)
      : owner_(owner), pick_(pick), field_(field) {}

  template <class T>
  void value(const char* name, const T& x) {
    // The name is tested before the conversion, so reading one attribute does not build Python
    // objects for the other fields that the description passes by.
    if (wanted(name)) put(name, leaf(x));
  }
  void index(const char* name, int i) {
    // A negative index stands for no index and becomes None; 0 is a real index and stays 0.
    if (wanted(name)) put(name, i < 0 ? py::object(py::none()) : py::object(py::int_(i)));
  }
  void marks(const char* name, const Marks& m) {
    if (wanted(name)) put(name, view(m, owner_));
  }
  template <class R>
  void record(const char* name, const R& r) {
    if (wanted(name)) put(name, recordOf(r, owner_));
  }
  template <class R>
  void records(const char* name, const std::vector<R>& list) {
    // Leaving early matters most here, as a list makes a named tuple for every element. An empty
    // vector gives an empty list, not None.
    if (!wanted(name)) return;
    py::list out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) out[i] = recordOf(list[i], owner_);
    put(name, std::move(out));
  }
  template <class F>
  void group(const char* name, bool present, F&& fields) {
    if (!wanted(name)) return;
    // Tested before field_, so a short form that reaches into an absent group reads as None
    // instead of failing.
    if (!present) {
      put(name, py::none());
      return;
    }
    if (field_ != nullptr) {
      // The inner visitor picks field_ among the group's own fields, and its result is then stored
      // as if it were the value of the group. This is how a short form such as Result.<name> gets
      // a nested value without building the group's tuple.
      ObjectVisitor inner(owner_, field_, nullptr);
      fields(inner);
      put(name, inner.picked());
      return;
    }
    // The whole group is wanted: its class is found by the name of the group, and a second visitor
    // fills a builder of that class, which then becomes one value of this visitor.
    const GroupClass* g = findGroupClass(name);
    if (g == nullptr) throw std::logic_error(std::string("no class for the group ") + name);
    RecordBuilder builder(recordClass(g->text.name), g->text.name);
    ObjectVisitor inner(owner_, builder);
    fields(inner);
    put(name, builder.finish());
  }

  // The record of R, a named tuple of its class.
  template <class R>
  static py::object recordOf(const R& r, py::handle owner) {
    RecordBuilder builder(classOf<R>(), RecordClass<R>::text.name);
    // describe calls the visitor once per field, and the builder accepts them only in the order of
    // the class, so the C++ description and the Python class have to be changed together.
    ObjectVisitor v(owner, builder);
    describe(v, r);
    return builder.finish();
  }

  // The field picked.
  py::object picked() {
    // An empty object means that no field matched. None is a real value and passes, so an absent
    // group is not mistaken for a missing one. The value is moved out, so this can be called once.
    if (!picked_) throw std::logic_error(std::string("the description has no field ") + pick_);
    return std::move(picked_);
  }

 private:
  // Compared by content, not by address, since the names come from different tables.
  bool wanted(const char* name) const { return pick_ == nullptr || std::strcmp(name, pick_) == 0; }
  void put(const char* name, py::object value) {
    if (into_ != nullptr) {
      into_->put(name, std::move(value));
    } else {
      picked_ = std::move(value);
    }
  }

  template <class T>
  py::object leaf(const T& x) const {
    // bool has to come before the integral branch: it is an integral type too and would otherwise
    // reach Python as 0 or 1.
    if constexpr (std::is_same_v<T, bool>) {
      return py::bool_(x);
    } else if constexpr (std::is_integral_v<T>) {
      return py::int_(x);
    } else if constexpr (std::is_floating_point_v<T>) {
      // A float32 figure as the Python float of the same value (the trace prints
      // the same double).
      return py::float_(static_cast<double>(x));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return bytesText(x);
    } else if constexpr (IsVector<T>::value) {
      // Elements go through leaf again, so vectors nested in vectors become lists of lists.
      py::list out;
      for (const auto& e : x) out.append(leaf(static_cast<const typename T::value_type&>(e)));
      return out;
    } else {
      // A field of a type without a conversion stops the build here instead of failing when it is
      // read. What remains is a fixed array, viewed in place, so it must live inside the object
      // that owner_ keeps alive.
      static_assert(IsArray<T>::value, "a leaf the Python module has no type for");
      return view(x, owner_);
    }
  }

  // Borrowed: the visitor must not outlive the call that holds the Result.
  py::handle owner_;
  RecordBuilder* into_ = nullptr;
  const char* pick_ = nullptr;
  const char* field_ = nullptr;
  py::object picked_;
};

// The names of the description of a result, in its order.
struct NameVisitor {
  // Pointers, not copies. bindAttributes captures them in getters that live as long as the class,
  // so the description has to use names that last equally long, such as string literals.
  std::vector<const char*> names;
  template <class T>
  void value(const char* name, const T&) { names.push_back(name); }
  void index(const char* name, int) { names.push_back(name); }
  void marks(const char* name, const Marks&) { names.push_back(name); }
  template <class R>
  void record(const char* name, const R&) { names.push_back(name); }
  template <class R>
  void records(const char* name, const std::vector<R>&) { names.push_back(name); }
  // Neither the presence flag nor the fields are looked at, so a group is listed even when the
  // result has none, and the names inside it are left out.
  template <class F>
  void group(const char* name, bool, F&&) { names.push_back(name); }
};

// The attribute `name` of the description (with `field`, that field of the group
// `name`) of the result `self`.
py::object attribute(py::handle self, const char* name, const char* field) {
  const Analysis& a = analysisOf(self, "histseg.Result");
  ObjectVisitor v(self, name, field);
  // The description is walked in full on every access, with only the matching field converted.
  // `self` is the owner, so an array reached this way keeps the Result alive.
  describeResult(v, a);
  return v.picked();
}

std::vector<int> markedLevels(const Marks& marks) {
  std::vector<int> levels;
  // Walking the grays upwards gives an ascending list: marks at 60 and 140 yield [60, 140].
  for (int g = 0; g < kLevels; ++g) {
    if (marks[static_cast<std::size_t>(g)] != kNoMark) levels.push_back(g);
  }
  return levels;
}

// The classes' last grays under the applied limits: histseg-batch's `limits`.
std::vector<int> limits(const Analysis& a) {
  std::vector<int> last;
  for (const LevelClass& c : a.appliedClasses()) last.push_back(c.lastGray);
  return last;
}

py::list classList(const std::vector<LevelClass>& classes) {
  py::list out;
  // The owner is None because these classes may come from a temporary vector: the values have to
  // be copied into the tuple, so this suits a record type without fixed arrays.
  for (const LevelClass& c : classes) out.append(ObjectVisitor::recordOf(c, py::none()));
  return out;
}

// A complete result with its image and unrefined limits reads, for example, "<histseg.Result: 3
// classes, limits [60, 140, 255], 2 fits of 3 intervals, 1 widening>".
std::string repr(const Analysis& a) {
  std::string text = "<histseg.Result: ";
  if (!a.completed) text += "incomplete, ";
  text += std::to_string(a.classes.size()) + (a.classes.size() == 1 ? " class" : " classes");
  text += ", limits [";
  const std::vector<int> levels = limits(a);
  // Keeps the line short: with 13 limits the first 12 are printed, followed by ", ...".
  constexpr std::size_t kShown = 12;
  for (std::size_t i = 0; i < levels.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(levels[i]);
  }
  if (levels.size() > kShown) text += ", ...";
  std::size_t peaked = 0;
  for (const FitRecord& f : a.fits) peaked += f.peaked ? 1 : 0;
  text += "], " + std::to_string(peaked) + (peaked == 1 ? " fit" : " fits") + " of " +
          std::to_string(a.fits.size()) + (a.fits.size() == 1 ? " interval" : " intervals");
  text += ", " + std::to_string(a.widenings.size()) +
          (a.widenings.size() == 1 ? " widening" : " widenings");
  if (a.image.empty()) text += ", no image";
  if (a.refined) text += ", refined limits applied";
  return text + ">";
}

// A property or method of `self` on its Analysis, checked (see analysisOf).
template <typename F>
auto reading(F f) {
  // The wrapped function receives the Analysis only for the call and its result is returned by
  // value. Getters that need the Python object as an owner of views take `self` themselves instead
  // of using this.
  return [f](py::handle self) { return f(analysisOf(self, "histseg.Result")); };
}

}  // namespace

py::str bytesText(const std::string& text) {
  // pybind11's own conversion of std::string raises on bytes that are not UTF-8, which file names
  // may contain. Here a stray byte 0xFF becomes the surrogate U+DCFF.
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()),
                                       "surrogateescape");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

py::object readSummary(const ReadSummary& s) { return ObjectVisitor::recordOf(s, py::none()); }

// The handle is borrowed from the registry, so callers must not release it.
py::handle recordType(const char* name) { return recordClass(name).type; }

// The cast moves the unique_ptr into the new Python object, which then owns the Analysis. It works
// because the class is declared with unique_ptr as its holder.
py::object wrapResult(std::unique_ptr<Analysis> analysis) { return py::cast(std::move(analysis)); }

py::object resultFromState(py::handle state) {
  // The PyBytes macros below check nothing, so the type has to be settled first.
  if (!PyBytes_Check(state.ptr())) {
    throw py::type_error("histseg.Result: a pickled state is bytes, not " + typeName(state));
  }
  try {
    // The view borrows the bytes of `state`, and its length is explicit, so zero bytes within the
    // state do not cut it short.
    return wrapResult(fromState(std::string_view(PyBytes_AS_STRING(state.ptr()),
                                                 static_cast<std::size_t>(PyBytes_GET_SIZE(state.ptr())))));
  } catch (const std::invalid_argument& e) {
    // Puts the class name in front of the message of a rejected state; other exceptions pass
    // through unchanged.
    throw py::value_error(std::string("histseg.Result: ") + e.what());
  }
}

// The reference points into the Python object, so it is valid only while the caller holds that
// object. `function` appears in the message only.
const Analysis& analysisOf(py::handle object, const char* function) {
  if (!py::isinstance<Analysis>(object)) {
    throw py::type_error(std::string(function) +
                         ": expected a histseg.Result (what histseg.analyse returns), got " +
                         typeName(object));
  }
  // An object of the class that holds no Analysis: made by pybind11_object.__new__
  // alone, bypassing Result.__new__'s refusal.
  auto* inst = reinterpret_cast<py::detail::instance*>(object.ptr());
  const py::detail::value_and_holder held = inst->get_value_and_holder();
  // Both tests come before value_ptr is dereferenced below: without them an object with no
  // Analysis would lead to a null pointer.
  if (!held.holder_constructed() || held.value_ptr() == nullptr) {
    throw py::type_error(std::string(function) + ": an empty histseg.Result (one made by __new__ "
                         "alone): a result comes from the analysing functions or Result.from_dict");
  }
  return *static_cast<const Analysis*>(held.value_ptr());
}

namespace {

using ResultClass = py::class_<Analysis, std::unique_ptr<Analysis>>;

// Every record type with its fields, as the package defines them.
void registerRecordTypes(const py::module_& recordModule) {
  for (const py::handle type : recordModule.attr("RECORD_TYPES")) {
    RecordClassInfo info;
    // _fields is the named tuple's own list of names in tuple order, the order RecordBuilder
    // fills.
    for (const py::handle f : type.attr("_fields")) info.fields.push_back(f.cast<std::string>());
    const std::string name = type.attr("__name__").cast<std::string>();
    // Takes a reference of its own and then lets go of it without dropping the count, which keeps
    // the type alive even if its module is unloaded.
    info.type = py::reinterpret_borrow<py::object>(type).release();
    // Registering a name again overwrites the entry in its existing node, so pointers cached by
    // classOf see the new class.
    records().byName[name] = std::move(info);
  }
}

// What to check by eye, as histseg-batch's row says it.
void bindFlags(ResultClass& cls) {
  cls.def_property_readonly(
          "flags",
          reading([](const Analysis& a) {
            py::list names;
            for (const std::string& f : a.flags()) names.append(f);
            // Returned as a tuple, so a caller cannot alter it and take the change for one to the
            // Result.
            return py::tuple(names);
          }),
          "What to check by eye, as histseg-batch's row of the same input lists it, in "
          "this order: 'dominant_class' (a class holds more than 90 % of the 28 900 pixels "
          "analysed), 'no_peak' (no interval of the width fit was peaked), 'fit_error' (a "
          "fitted bell misses the histogram by more than a tenth of its height), "
          "'resampled' (a LoadedImage's grid area-averaged from a side over 1360 or under "
          "85 pixels), 'empty_field' (one class of the applied limits holds at least 99 % "
          "of the pixels of all classes) and 'unclassified' (some pixels counted are in no "
          "class: unclassified_share).")
      .def_property_readonly(
          "unclassified_share", reading([](const Analysis& a) { return a.unclassifiedShare(); }),
          "The share of the pixels counted that are in no class (gray 0, or a value outside "
          "0..255 of a text or 170 x 170 int32 image): of the 28 900 of a 170 x 170 image, of the "
          "image's own pixels inside its mask for whole-image analyses, of the counts "
          "given to analyse_histogram. histseg-batch's summary column 'unclassified'.");
}

// The arrays and the limits of a result.
void bindArrays(ResultClass& cls) {
  cls.def_property_readonly(
         "image", [](py::handle s) { return planeView(analysisOf(s, "histseg.Result").image, s); },
         "The image analysed, 170 x 170: uint8, or int32 when it held values outside "
         "0..255; None where no 170 x 170 image was analysed (analyse_image, "
         "analyse_histogram, a LoadedImage analysed by its counts: apply_levels(gray, "
         "result) gives their class map) and for a result read back without its image.")
      .def_property_readonly(
          "levelled", [](py::handle s) { return planeView(analysisOf(s, "histseg.Result").levelled(), s); },
          "The levelled image (blood_cells1.txt), 170 x 170: uint8 when every class level "
          "is at most 255 (ten classes or fewer), else uint16, as apply_levels gives it; "
          "made from the image when first read, then kept. None when `image` is None.")
      .def_property_readonly(
          "window",
          [](py::handle s) -> py::object {
            const std::optional<SampleWindow>& w = analysisOf(s, "histseg.Result").window;
            if (!w) return py::none();
            // The last branch takes every kind not tested before it, so a new Kind needs a branch
            // of its own here to be reported under its own name.
            const char* kind = w->kind == SampleWindow::Kind::Auto    ? "auto"
                               : w->kind == SampleWindow::Kind::Full  ? "full"
                               : w->kind == SampleWindow::Kind::Fixed ? "fixed"
                                                                      : "high-byte";
            return py::make_tuple(kind, w->lo, w->hi);
          },
          "The window 16-bit samples were counted through, as LoadedImage.window gives it: "
          "(kind, lo, hi) with kind 'auto', 'full', 'fixed' or 'high-byte' and lo, hi the "
          "samples that became gray 1 and 255; None for 8-bit samples and what was not "
          "read from samples. apply_levels applies it to uint16 images.")
      .def_property_readonly(
          "limits", reading([](const Analysis& a) { return limits(a); }),
          "The last gray of every class under the applied limits, ascending (255 last): "
          "the limits of histseg-batch's summary and of to_frame.")
      .def_property_readonly(
          "marked_levels", reading([](const Analysis& a) { return markedLevels(a.widenMarks); }),
          "The gray levels that carry a mark after the widening (marks.widen), ascending.")
      .def_property_readonly(
          "thresholds",
          reading([](const Analysis& a) {
            // Last grays 60, 140 and 255 give the thresholds 61 and 141: the last class has no
            // successor and adds none. numpy.digitize then puts gray 60 in class 0 and gray 61 in
            // class 1.
            const std::vector<LevelClass> classes = a.appliedClasses();
            py::array_t<std::int32_t> out(
                static_cast<py::ssize_t>(classes.empty() ? 0 : classes.size() - 1));
            // Written as k + 1 < size because size() is unsigned: with no classes, size() - 1
            // would wrap to a huge number. The array length above guards against the same case.
            for (std::size_t k = 0; k + 1 < classes.size(); ++k) {
              out.mutable_data()[k] = classes[k].lastGray + 1;
            }
            return out;
          }),
          "The first gray of every class but the first under the applied limits (int32): "
          "numpy.digitize(gray, result.thresholds) is the class index 0..n-1 of every gray "
          "1..255, apply_levels(gray, result, labels=True).")
      .def_property_readonly(
          "level_table",
          reading([](const Analysis& a) {
            // The table is computed on each access and copied into a new array, so unlike the
            // views this one is writable and independent of the Result.
            const std::array<std::int32_t, kLevels> table = levelTable(a.appliedMarks());
            py::array_t<std::int32_t> out(kLevels);
            std::copy(table.begin(), table.end(), out.mutable_data());
            return out;
          }),
          "The level of every gray 0..255 under the applied class limits (limits_applied): "
          "int32, 256 entries.")
      .def_property_readonly(
          "limits_applied",
          reading([](const Analysis& a) { return a.refined ? "refined" : "analysis"; }),
          "Which limits the classes, level_table, levelled and apply_levels follow: "
          "'analysis' (the analysis' own, marks.widen) or 'refined' (refined_limits), as "
          "chosen by the analysing function's limits=.")
      .def_property_readonly(
          "refined_limits",
          reading([](const Analysis& a) {
            std::vector<int> levels = markedLevels(a.refinedMarks());
            // Drops the two ends of the scale, which do not separate classes: [0, 80, 255] becomes
            // [80].
            levels.erase(std::remove_if(levels.begin(), levels.end(),
                                        [](int g) { return g == 0 || g == kMaxLevel; }),
                         levels.end());
            return levels;
          }),
          "The analysis' class limits refined (histseg-batch --limits refined): each limit "
          "beside a class that holds a fitted bell moved to where that bell stops "
          "explaining the smoothed histogram; the gray levels 1..254 that close a class, "
          "whichever limits are applied. The analysis' own for an incomplete result.");
}

// The dictionary both ways, comparison, copies, repr and pickling.
void bindProtocols(ResultClass& cls) {
  cls.def("to_dict", reading([](const Analysis& a) { return resultDict(a); }),
          "to_dict(self, /)\n--\n\n"
          "The result as plain Python types: what json.load gives for the result.json "
          "histseg-batch writes, without its \"input\" key, and of its \"source\" only "
          "\"flags\", \"pixels_counted\", \"unclassified_pixels\", "
          "\"unclassified_share\", \"limits_refined\" under refined limits and \"window\" "
          "for a result read through a window of 16-bit samples. "
          "Result.from_dict reads it back.")
      .def_static(
          "from_dict",
          [](py::object d, py::object image) {
            return wrapResult(analysisFromDict(d, image, "histseg.Result.from_dict"));
          },
          py::arg("d"), py::arg("image") = py::none(),
          "from_dict(d, image=None)\n--\n\n"
          "The Result of a dictionary made by to_dict (or json.load of a result.json of "
          "histseg-batch, whose \"input\" key and \"source\" but its \"window\" are "
          "ignored). The dictionary "
          "holds no image: give `image` (what analyse takes) for a result with its image "
          "and levelled image, else both are None. Equal to the analysis the dictionary "
          "was made of. TypeError or ValueError, naming the key, for anything else.")
      .def(
          "__eq__",
          [](py::handle self, py::handle other) -> py::object {
            // `self` is checked before `other` is looked at, so an empty Result raises a TypeError
            // even when compared with an object of another type.
            const Analysis& a = analysisOf(self, "histseg.Result");
            // NotImplemented lets Python try the other operand's comparison and then fall back to
            // identity, so comparing with an unrelated object gives False, not an error. It is a
            // shared object, hence the borrow.
            if (!py::isinstance<Analysis>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(a == analysisOf(other, "histseg.Result"));
          },
          py::is_operator())
      .def(
          "__ne__",
          [](py::handle self, py::handle other) -> py::object {
            const Analysis& a = analysisOf(self, "histseg.Result");
            if (!py::isinstance<Analysis>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(!(a == analysisOf(other, "histseg.Result")));
          },
          py::is_operator())
      .def("__copy__", reading([](const Analysis& a) { return wrapResult(std::make_unique<Analysis>(a)); }))
      .def("__deepcopy__",
           [](py::handle self, py::handle) {
             // The memo argument is ignored: the copy is made whole in C++ and shares no Python
             // objects with the original.
             return wrapResult(std::make_unique<Analysis>(analysisOf(self, "histseg.Result")));
           })
      .def("__repr__", reading([](const Analysis& a) { return repr(a); }))
      // By value, for every protocol: the state through histseg._result_from_state,
      // a function of the package, so that the reference pickles by name.
      .def("__reduce__", reading([](const Analysis& a) {
        // Looked up when pickling, not at import, so the package can finish loading first.
        const py::object rebuild = py::module_::import("histseg").attr("_result_from_state");
        // The pair Python expects from __reduce__: a callable and its arguments. The bytes of
        // toState are what resultFromState reads back through fromState.
        return py::make_tuple(rebuild, py::make_tuple(py::bytes(toState(a))));
      }));
}

// One attribute per name of the description, then the short forms of its groups'
// fields.
void bindAttributes(ResultClass& cls) {
  NameVisitor names;
  // An empty Analysis is enough to collect the names, provided the description visits the same
  // fields whatever the result holds.
  describeResult(names, Analysis{});
  for (const char* name : names.names) {
    const char* doc = nullptr;
    for (const AttributeText& a : kAttributeTexts) {
      if (std::strcmp(a.name, name) == 0) doc = a.doc;
    }
    // Runs while the class is being bound, so a field added to the description without a text
    // makes the import fail at once.
    if (doc == nullptr) throw std::logic_error(std::string("no text for the attribute Result.") + name);
    // The lambda holds only the name pointer; the value is looked up anew at each access. With no
    // field given, a group comes back as its whole named tuple.
    cls.def_property_readonly(name, [name](py::handle s) { return attribute(s, name, nullptr); }, doc);
  }
  for (const ShortForm& f : kShortForms) {
    // The short form is captured by value, and its group and field are resolved when read, so a
    // wrong pair shows up as a logic_error on access and not at import.
    cls.def_property_readonly(f.name, [f](py::handle s) { return attribute(s, f.group, f.field); }, f.doc);
  }
  // The classes are those of the applied limits; to_dict keeps the analysis' own
  // under "classes" and the refined ones under source.limits_refined.
  cls.def_property_readonly(
      "classes", reading([](const Analysis& a) { return classList(a.appliedClasses()); }),
      "The classes of the levelling (LevelClass) in ascending gray order, under the "
      "applied limits (limits_applied): the analysis' own, or the refined limits' with "
      "the pixels of the histogram analysed.");
}

}  // namespace

void bindResult(py::module_& m, const py::module_& recordModule) {
  // Done before the class is defined, so the record types are known by the time a getter can run.
  registerRecordTypes(recordModule);
  ResultClass cls(
      m, "Result",
      "What one analysis found, stage by stage. Made by histseg.analyse and the other "
      "analysing functions, or read back by Result.from_dict; compares equal to an equal "
      "analysis, pickles and copies by value. The arrays are read-only numpy views (use "
      ".copy() for a writable one), the records named tuples.");
  // Makes the class show up under the public package name, not that of the extension module.
  cls.attr("__module__") = "histseg";
  // Results come from the module only; an empty one would have nothing to show.
  cls.attr("__new__") = py::cpp_function([](const py::args&, const py::kwargs&) -> py::object {
    // wrapResult is not affected: pybind11 creates the object for a cast without calling the
    // class's __new__.
    throw py::type_error("histseg.Result cannot be made directly: analyse an image, or read a "
                         "dictionary back with Result.from_dict");
  });
  bindArrays(cls);
  bindFlags(cls);
  bindProtocols(cls);
  // Goes last: binding a property sets a class attribute, so where a name is bound twice the later
  // definition stays.
  bindAttributes(cls);
  // Compared by value and holding arrays, a Result is not hashable (as an array is not).
  cls.attr("__hash__") = py::none();
}

}  // namespace histseg::python
