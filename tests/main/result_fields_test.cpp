// The description of the result's records: every front end's keys come from it, so
// its names must be unique and in ascending order at every level (a dict that keeps
// insertion order and a JSON object that sorts then agree), and it must reach every
// record of a result.
#include "histseg/result_fields.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "histseg/histseg.hpp"

namespace histseg {
namespace {

// Collects the names of each level of the description, with their paths.
class NameVisitor {
 public:
  explicit NameVisitor(std::string path, std::vector<std::string>* problems,
                       std::set<std::string>* seen)
      : path_(std::move(path)), problems_(problems), seen_(seen) {}
  ~NameVisitor() {
    for (std::size_t i = 1; i < names_.size(); ++i) {
      if (!(names_[i - 1] < names_[i])) {
        problems_->push_back(path_ + ": " + names_[i - 1] + " before " + names_[i]);
      }
    }
  }
  template <class T>
  void value(const char* name, const T&) { add(name); }
  void index(const char* name, int) { add(name); }
  void marks(const char* name, const Marks&) { add(name); }
  template <class R>
  void record(const char* name, const R& r) {
    add(name);
    NameVisitor inner(path_ + "." + name, problems_, seen_);
    describe(inner, r);
  }
  template <class R>
  void records(const char* name, const std::vector<R>& list) {
    add(name);
    for (const R& r : list) {
      NameVisitor inner(path_ + "." + name + "[]", problems_, seen_);
      describe(inner, r);
    }
  }
  template <class F>
  void group(const char* name, bool present, F&& fields) {
    add(name);
    if (!present) return;
    NameVisitor inner(path_ + "." + name, problems_, seen_);
    fields(inner);
  }

 private:
  void add(const char* name) {
    names_.push_back(name);
    seen_->insert(path_ + "." + name);
  }
  std::string path_;
  std::vector<std::string>* problems_;
  std::set<std::string>* seen_;
  std::vector<std::string> names_;
};

TEST(ResultFields, NamesAscendAtEveryLevelAndReachEveryRecord) {
  std::ifstream in(HISTSEG_SAMPLE_IMAGE, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Analyser analyser;
  auto result = std::make_unique<Result>();
  analyser.analyseText(text, "sample", *result);
  ASSERT_TRUE(result->completed);
  ASSERT_FALSE(result->widenings.empty());

  std::vector<std::string> problems;
  std::set<std::string> seen;
  {
    NameVisitor root("result", &problems, &seen);
    describe(root, *result);
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  // A field of each record, the peaked fits' and the widening's tests among them.
  for (const char* path :
       {"result.read.out_of_range", "result.scan_windows[].ratio", "result.flat_runs[].windows",
        "result.screened[].mean_centre", "result.fits[].width_left", "result.fits[].table_entry",
        "result.widenings[].left[].residual", "result.classes[].pixels",
        "result.fit_table.errors_min", "result.marks.widen", "result.histogram.smoothed",
        "result.longest_flat_run.windows", "result.unclassified"}) {
    EXPECT_EQ(seen.count(path), 1u) << path;
  }
}

}  // namespace
}  // namespace histseg
