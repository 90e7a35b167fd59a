/*
 * Turns a Result into a JSON tree by recursion: toJson hands a fresh visitor to describe, and
 * nested records, lists and groups are built as values of their own before being stored in the
 * parent under their name.
 */
#include "json/result_json.hpp"

#include <cmath>
#include <string>
#include <type_traits>

#include "histseg/result_fields.hpp"

namespace histseg::json {

using nlohmann::json;

json floatToJson(float value) {
  // JSON has no NaN or infinity, so both become null.
  if (!std::isfinite(value)) return nullptr;
  return shortestDouble(value);
}

json marksToJson(const Marks& marks) {
  json out = json::array();
  for (int level = 0; level < kLevels; ++level) {
    // Unmarked levels are left out, so a position in the array is not the level; each entry
    // carries its own.
    if (marks[level] != kNoMark) out.push_back({{"level", level}, {"mark", marks[level]}});
  }
  return out;
}

namespace {

// Builds the JSON object of one record from its description.
class JsonVisitor {
 public:
  template <class T>
  void value(const char* name, const T& x) {
    doc_[name] = leaf(x);
  }
  void index(const char* name, int i) { doc_[name] = i < 0 ? json(nullptr) : json(i); }
  void marks(const char* name, const Marks& m) { doc_[name] = marksToJson(m); }
  template <class R>
  void record(const char* name, const R& r) {
    doc_[name] = toJson(r);
  }
  template <class R>
  void records(const char* name, const std::vector<R>& list) {
    json out = json::array();
    for (const R& r : list) out.push_back(toJson(r));
    doc_[name] = std::move(out);
  }
  template <class F>
  void group(const char* name, bool present, F&& fields) {
    // An absent group keeps its key with a null value, and its fields callback is not run.
    if (!present) {
      doc_[name] = nullptr;
      return;
    }
    JsonVisitor inner;
    fields(inner);
    doc_[name] = std::move(inner.doc_);
  }

  template <class R>
  static json toJson(const R& r) {
    JsonVisitor v;
    describe(v, r);
    return std::move(v.doc_);
  }

 private:
  // Overload resolution prefers this non-template for a float, so single floats get the null rule
  // too.
  static json leaf(float x) { return floatToJson(x); }
  template <class T>
  static json leaf(const T& x) {
    // Converted element by element, so that one non-finite entry becomes null and the others keep
    // their positions.
    if constexpr (std::is_same_v<T, std::array<float, kFitTableSize>>) {
      json out = json::array();
      for (const float e : x) out.push_back(floatToJson(e));
      return out;
    } else {
      return json(x);
    }
  }

  json doc_ = json::object();
};

}  // namespace

json resultToJson(const Result& r) { return JsonVisitor::toJson(r); }

}  // namespace histseg::json
