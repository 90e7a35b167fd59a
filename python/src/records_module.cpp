// Writes the Python module histseg._result_records: one typed NamedTuple class per
// record and group of the description of a Result (histseg/result_fields.hpp), its
// fields in the description's order, and the types of histseg.Result's attributes.
// Run by the build (python/CMakeLists.txt), so the classes follow the description
// in every build and no list of fields is kept by hand.
//
//   histseg_records_module OUTPUT
//
// A field that the description gives only for some values of its record (the bell
// of a peaked fit, the longest flat run when one was found, an index that may be
// none) is typed Optional: it is None where the description leaves it out. Which
// values those are is found by describing a few variants of each record (below).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "histseg/result_fields.hpp"
#include "record_names.hpp"

namespace histseg::python {
namespace {

// ---- Variants: values of each record under which the description differs ----------

template <class R>
std::vector<std::unique_ptr<R>> variants() {
  std::vector<std::unique_ptr<R>> out;
  out.push_back(std::make_unique<R>());
  return out;
}

template <>
std::vector<std::unique_ptr<FitRecord>> variants() {
  std::vector<std::unique_ptr<FitRecord>> out;
  out.push_back(std::make_unique<FitRecord>());
  auto peaked = std::make_unique<FitRecord>();
  peaked->peaked = true;
  peaked->tableEntry = 0;
  out.push_back(std::move(peaked));
  return out;
}

template <>
std::vector<std::unique_ptr<Result>> variants() {
  std::vector<std::unique_ptr<Result>> out;
  out.push_back(std::make_unique<Result>());
  auto found = std::make_unique<Result>();
  found->flat.found = true;
  out.push_back(std::move(found));
  return out;
}

// ---- Python types of the leaves -------------------------------------------------

template <class T>
std::string numpyScalar() {
  if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "np.float32" : "np.float64";
  } else {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an array of numbers");
    return std::string(std::is_signed_v<T> ? "np.int" : "np.uint") + std::to_string(8 * sizeof(T));
  }
}

// The annotation of a leaf as the extension gives it (result_object.cpp): numbers
// as int and float, text as str, vectors as lists, fixed arrays as numpy arrays.
template <class T>
std::string leafType() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "int";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "str";
  } else if constexpr (IsVector<T>::value) {
    return "List[" + leafType<typename T::value_type>() + "]";
  } else {
    static_assert(IsArray<T>::value, "a leaf the Python module has no type for");
    return "npt.NDArray[" + numpyScalar<typename T::value_type>() + "]";
  }
}

// ---- The classes ----------------------------------------------------------------

struct Field {
  std::string name;
  std::string type;
  bool optional = false;
};

struct ClassDef {
  std::string name;
  std::string doc;
  std::vector<Field> fields;
};

// Fields met for one class under another variant: `into` gets every field of
// `other` (in the description's order, which must be the same), and a field that
// one of them lacks becomes optional.
void mergeFields(std::vector<Field>& into, const std::vector<Field>& other, const std::string& where) {
  std::vector<bool> met(into.size(), false);
  std::size_t at = 0;  // where the next field of `other` may be found or inserted
  for (const Field& f : other) {
    std::size_t i = at;
    while (i < into.size() && into[i].name != f.name) ++i;
    if (i < into.size()) {
      if (into[i].type != f.type) {
        throw std::runtime_error(where + "." + f.name + " is " + into[i].type + " and " + f.type);
      }
      into[i].optional = into[i].optional || f.optional;
      met[i] = true;
      at = i + 1;
      continue;
    }
    for (std::size_t j = 0; j < at; ++j) {
      if (into[j].name == f.name) {
        throw std::runtime_error(where + ": the fields come in another order under another value");
      }
    }
    Field added = f;
    added.optional = true;
    into.insert(into.begin() + static_cast<std::ptrdiff_t>(at), added);
    met.insert(met.begin() + static_cast<std::ptrdiff_t>(at), true);
    ++at;
  }
  for (std::size_t i = 0; i < into.size(); ++i) {
    if (!met[i]) into[i].optional = true;
  }
}

class Module {
 public:
  // Adds the class, or merges it into the one of that name already met (a class
  // is written once, after every class its fields refer to).
  void add(const ClassText& text, const std::vector<Field>& fields) {
    for (ClassDef& c : classes_) {
      if (c.name == text.name) {
        mergeFields(c.fields, fields, c.name);
        return;
      }
    }
    if (text.doc == nullptr) {
      throw std::runtime_error(std::string("no docstring for the class ") + text.name);
    }
    classes_.push_back(ClassDef{text.name, text.doc, fields});
  }
  const ClassDef* find(const std::string& name) const {
    for (const ClassDef& c : classes_) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
  const std::vector<ClassDef>& classes() const { return classes_; }

 private:
  std::vector<ClassDef> classes_;
};

// Collects the fields of one value of a record, with their Python types.
class TypeVisitor {
 public:
  explicit TypeVisitor(Module& module) : module_(module) {}

  template <class T>
  void value(const char* name, const T&) {
    add(name, leafType<T>(), false);
  }
  void index(const char* name, int) { add(name, "int", true); }
  void marks(const char* name, const Marks&) { add(name, leafType<Marks>(), false); }
  template <class R>
  void record(const char* name, const R&) {
    add(name, classOf<R>(), false);
  }
  template <class R>
  void records(const char* name, const std::vector<R>&) {
    add(name, "List[" + classOf<R>() + "]", false);
  }
  template <class F>
  void group(const char* name, bool present, F&& fields) {
    const GroupClass* g = findGroupClass(name);
    if (g == nullptr) throw std::runtime_error(std::string("no class for the group ") + name);
    TypeVisitor inner(module_);
    fields(inner);
    const ClassDef* record = module_.find(g->text.name);
    if (g->text.doc == nullptr && record == nullptr) {
      throw std::runtime_error(std::string("the group ") + name + " takes the class " +
                               g->text.name + ", which no record has");
    }
    if (g->text.doc == nullptr) {
      // A group in a record's class has exactly the record's fields.
      std::vector<std::string> want, have;
      for (const Field& f : record->fields) want.push_back(f.name + ":" + f.type);
      for (const Field& f : inner.fields_) have.push_back(f.name + ":" + f.type);
      if (want != have) {
        throw std::runtime_error(std::string("the group ") + name + " has other fields than " +
                                 g->text.name);
      }
    } else {
      module_.add(g->text, inner.fields_);
    }
    add(name, g->text.name, !present);
  }

  // The class of R, added to the module from every variant of R; its name.
  template <class R>
  std::string classOf() {
    const ClassText& text = RecordClass<R>::text;
    for (const auto& r : variants<R>()) {
      TypeVisitor v(module_);
      describe(v, *r);
      module_.add(text, v.fields_);
    }
    return text.name;
  }

  const std::vector<Field>& fields() const { return fields_; }

 private:
  void add(const char* name, std::string type, bool optional) {
    fields_.push_back(Field{name, std::move(type), optional});
  }

  Module& module_;
  std::vector<Field> fields_;
};

std::string annotation(const Field& f) {
  return f.optional ? "Optional[" + f.type + "]" : f.type;
}

// A Python string literal of ASCII text.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The docstring, wrapped at 88 columns with an indent of four.
std::string docstring(const std::string& text) {
  std::vector<std::string> lines{"\"\"\""};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::size_t width = 4 + lines.back().size() + (lines.back() == "\"\"\"" ? 0 : 1) + word.size();
    if (width > 88) {
      lines.push_back(word);
    } else {
      lines.back() += (lines.back() == "\"\"\"" ? "" : " ") + word;
    }
    start = end + 1;
  }
  lines.back() += "\"\"\"";
  std::string out;
  for (const std::string& line : lines) out += "    " + line + "\n";
  return out;
}

// Fields that share a name with a method of tuple; mypy has them declared anyway.
bool shadowsTuple(const std::string& name) { return name == "index" || name == "count"; }

// The attributes of Result, merged over every variant of a result.
std::vector<Field> resultAttributes(Module& module) {
  std::vector<Field> merged;
  bool first = true;
  for (const auto& r : variants<Result>()) {
    TypeVisitor v(module);
    describe(v, *r);
    if (first) {
      merged = v.fields();
      first = false;
    } else {
      mergeFields(merged, v.fields(), "Result");
    }
  }
  return merged;
}

// Every attribute has its text, and nothing else has one.
void checkAttributeTexts(const std::vector<Field>& attributes) {
  for (const Field& f : attributes) {
    bool found = false;
    for (const AttributeText& a : kAttributeTexts) found = found || f.name == a.name;
    if (!found) throw std::runtime_error("no text for the attribute Result." + f.name);
  }
  for (const AttributeText& a : kAttributeTexts) {
    bool found = false;
    for (const Field& f : attributes) found = found || f.name == a.name;
    if (!found) throw std::runtime_error(std::string("a text for Result.") + a.name + ", which the description lacks");
  }
}

// The module's docstring and imports, its classes, __all__ and RECORD_TYPES.
std::string classesText(const Module& module) {
  std::string out =
      "\"\"\"The records of histseg.Result as named tuples, one class per record and group of\n"
      "the description of a result (include/histseg/result_fields.hpp), each with its\n"
      "fields in the order of the description: the order of Result.to_dict() and of\n"
      "result.json. Written by the build (python/src/records_module.cpp); changes belong\n"
      "in the description.\"\"\"\n"
      "\n"
      "from typing import Dict, List, NamedTuple, Optional, Tuple\n"
      "\n"
      "import numpy as np\n"
      "import numpy.typing as npt\n";
  std::string all = "__all__ = [\n";
  std::string types = "RECORD_TYPES: Tuple[type, ...] = (\n";
  for (std::size_t i = 0; i < module.classes().size(); ++i) {
    const ClassDef& c = module.classes()[i];
    out += "\n\nclass " + c.name + "(NamedTuple):\n" + docstring(c.doc) + "\n";
    for (const Field& f : c.fields) {
      out += "    " + f.name + ": " + annotation(f);
      if (shadowsTuple(f.name)) out += "  # type: ignore[assignment]";
      out += "\n";
    }
    all += "    " + quoted(c.name) + ",\n";
    types += "    " + c.name + ",\n";
  }
  out += "\n\n" + all + "]\n\n";
  out += "#: Every class above, in order.\n" + types + ")\n\n";
  return out;
}

// RESULT_ATTRIBUTES and SHORT_FORMS.
std::string attributesText(const Module& module, const std::vector<Field>& attributes) {
  std::string out;
  out += "#: The attributes of histseg.Result the description names, in its order, and their\n"
         "#: types (as histseg/__init__.pyi gives them).\n"
         "RESULT_ATTRIBUTES: Dict[str, str] = {\n";
  for (const Field& f : attributes) out += "    " + quoted(f.name) + ": " + quoted(annotation(f)) + ",\n";
  out += "}\n\n";

  out += "#: The short forms of histseg.Result: attribute -> (group, field); result.raw is\n"
         "#: result.histogram.raw.\n"
         "SHORT_FORMS: Dict[str, Tuple[str, str]] = {\n";
  for (const ShortForm& s : kShortForms) {
    const Field* group = nullptr;
    for (const Field& f : attributes) {
      if (f.name == s.group) group = &f;
    }
    const ClassDef* c = group == nullptr ? nullptr : module.find(group->type);
    bool found = false;
    for (std::size_t i = 0; c != nullptr && i < c->fields.size(); ++i) found = found || c->fields[i].name == s.field;
    if (!found) {
      throw std::runtime_error(std::string("the short form Result.") + s.name + " names no field " +
                               s.group + "." + s.field);
    }
    out += "    " + quoted(s.name) + ": (" + quoted(s.group) + ", " + quoted(s.field) + "),\n";
  }
  out += "}\n";
  return out;
}

std::string moduleText() {
  Module module;
  const std::vector<Field> attributes = resultAttributes(module);
  checkAttributeTexts(attributes);
  return classesText(module) + attributesText(module, attributes);
}

}  // namespace
}  // namespace histseg::python

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: histseg_records_module OUTPUT\n";
    return 2;
  }
  const std::string path = argv[1];
  std::string text;
  try {
    text = histseg::python::moduleText();
  } catch (const std::exception& e) {
    std::cerr << "histseg_records_module: " << e.what() << "\n";
    return 1;
  }
  // Written aside and renamed, so that no build finds half a module.
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "histseg_records_module: cannot write " << part << "\n";
      std::remove(part.c_str());
      return 1;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::cerr << "histseg_records_module: cannot rename " << part << " to " << path << "\n";
    std::remove(part.c_str());
    return 1;
  }
  return 0;
}
