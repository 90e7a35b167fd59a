// The paths of a run: each the data directory's text followed by a file name, every
// one shorter than kMaxPath. The longest, the levelled image's, decides whether a data
// directory is accepted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "histseg/constants.hpp"
#include "main/pipeline.hpp"

namespace histseg {
namespace {

constexpr int kLongestName = static_cast<int>(sizeof kLevelledFile) - 1;  // blood_cells1.txt

// A data directory text of `length` bytes ending with a separator: nested components
// of at most 200 bytes, as a real directory would need.
std::string dirOfLength(int length) {
  std::string dir = "/";
  while (static_cast<int>(dir.size()) < length) {
    const int room = length - static_cast<int>(dir.size());
    const int component = room - 1 < 200 ? room - 1 : 200;
    dir += std::string(static_cast<std::size_t>(component > 0 ? component : 0), 'd') + "/";
  }
  return dir;
}

TEST(RunPaths, TheLongestJoinedPathDecides) {
  struct Row {
    int joined;  // length of the data directory + "blood_cells1.txt"
    bool fits;
  };
  const Row rows[] = {
      {kMaxPath - 1, true},    // 4095 bytes and the terminating NUL: exactly full
      {kMaxPath, false},       // one byte more, though every other path still fits
      {2 * kMaxPath, false},   // far too long
  };
  for (const Row& r : rows) {
    const std::string dir = dirOfLength(r.joined - kLongestName);
    ASSERT_EQ(static_cast<int>(dir.size()) + kLongestName, r.joined);
    RunPaths paths;
    EXPECT_EQ(makeRunPaths(dir.c_str(), paths), r.fits) << "joined length " << r.joined;
    if (!r.fits) continue;
    const std::pair<const char*, const char*> files[] = {
        {paths.input, kInputFile},        {paths.rawHist, kRawHistFile},
        {paths.smoothHist, kSmoothHistFile}, {paths.outHist, kOutHistFile},
        {paths.levelled, kLevelledFile},
    };
    for (const auto& [path, name] : files) EXPECT_EQ(std::string(path), dir + name) << name;
    EXPECT_EQ(static_cast<int>(std::strlen(paths.levelled)), r.joined);
  }
}

TEST(RunPaths, DirectoryTextIsTakenAsItIs) {
  struct Row {
    const char* dir;
    const char* input;  // expected input path
  };
  const Row rows[] = {
      {"", "blood_cells.txt"},            // the working directory
      {"data/", "data/blood_cells.txt"},  // relative, as the end-to-end build has it
      {"/tmp/x", "/tmp/xblood_cells.txt"},  // no separator is added
  };
  for (const Row& r : rows) {
    RunPaths paths;
    ASSERT_TRUE(makeRunPaths(r.dir, paths)) << r.dir;
    EXPECT_STREQ(paths.input, r.input);
    EXPECT_EQ(std::string(paths.levelled), std::string(r.dir) + kLevelledFile);
  }
}

TEST(RunPaths, NoDirectoryIsRefused) {
  RunPaths paths;
  EXPECT_FALSE(makeRunPaths(nullptr, paths));
}

}  // namespace
}  // namespace histseg
