/*
 * Checks how grays are turned into class levels and how the resulting image is written as text.
 * Nonzero marks cut the scale 1 to 255 into classes, each closed by its marked level or by 255,
 * and the nth class gets the value 25 * n. nivelare is run on tables of grays with known answers,
 * then against a slow reference sweep on seeded random input. The writer's file is compared with
 * text built value by value, and its failures are read from the captured console and the returned
 * flag.
 */
#include "level/levelling.hpp"
#include "write/output_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_console.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::CapturedRun;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// The ends of the 32-bit range serve as grays far outside the scale, as odd marks, and, for the
// minimum, as the value with the longest text.
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// An image has 170 * 170 = 28900 cells, so it lives on the heap, owned by the caller. A nonzero
// fill makes cells that were never written recognisable.
std::unique_ptr<Image> newImage(std::int32_t fill = 0) {
  auto m = std::make_unique<Image>();
  for (auto& row : *m) row.fill(fill);
  return m;
}

// The levelling as first defined: one sweep over the whole image per closing level.
void plainLevelling(const Marks& Prags, const Image& matr, Image& matr_out) {
  // pp is the last closed level, so a class covers the grays above pp up to and including k. With
  // marks on 40 and 120, 1 to 40 become 25, 41 to 120 become 50 and 121 to 255 become 75.
  int pp = 0;
  int col = 0;
  for (int k = 1; k <= 255; ++k) {
    // Level 255 closes the last class even without a mark. The loop starts at 1, so a mark on 0
    // has no effect.
    if (Prags[static_cast<std::size_t>(k)] != 0 || k == 255) {
      col += 25;
      for (int i = 0; i < 170; ++i) {
        for (int j = 0; j < 170; ++j) {
          const std::int32_t v = matr[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
          // The test reads the input and the result goes to another image, so a written 25 is
          // never taken for a gray by a later sweep. Values below 1 or above 255 match no class
          // and their output cell stays as it was.
          if (pp < v && v <= k) matr_out[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = col;
        }
      }
      pp = k;
    }
  }
}

struct LevelCase {
  const char* name;
  std::vector<std::pair<int, std::int32_t>> marks;     // level, cell value
  std::vector<std::pair<std::int32_t, std::int32_t>> grays;  // gray, expected class level
};

// GoogleTest finds this overload by the argument's namespace and shows the case name in place of
// the raw bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

// The level indexes the array directly, so a case may use only levels 0 to 255.
Marks marksOf(const LevelCase& c) {
  Marks Prags{};
  for (const auto& [level, value] : c.marks) Prags[static_cast<std::size_t>(level)] = value;
  return Prags;
}

// With nothing closed before 255, the grays 1 to 255 form one class. Gray 0 is in no class and
// keeps the 0 that the output started with.
const std::vector<std::pair<std::int32_t, std::int32_t>> kSingleClass = {
    {0, 0}, {1, 25}, {2, 25}, {128, 25}, {254, 25}, {255, 25}};

std::vector<std::pair<std::int32_t, std::int32_t>> everyLevelGrays() {
  std::vector<std::pair<std::int32_t, std::int32_t>> grays = {{0, 0}};
  // Class n holds gray n alone: gray 11 gets 275 and gray 255 gets 6375.
  for (int g = 1; g <= 255; ++g) grays.emplace_back(g, 25 * g);
  return grays;
}

// Level 255 needs no mark because it closes by itself, which makes 255 classes in all. The values
// alternate between 1 and 2 to show that both close a class alike.
std::vector<std::pair<int, std::int32_t>> everyLevelMarks() {
  std::vector<std::pair<int, std::int32_t>> marks;
  for (int k = 1; k <= 254; ++k) marks.emplace_back(k, k % 2 == 0 ? 2 : 1);
  return marks;
}

class Nivelare : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Nivelare, GivesEachGrayItsClassLevel) {
  const LevelCase& c = GetParam();
  const auto matr = newImage();
  const auto out = newImage();
  // Each gray goes into a cell of its own, down the columns.
  for (std::size_t n = 0; n < c.grays.size(); ++n) (*matr)[n % 170][n / 170] = c.grays[n].first;
  // The output starts at 0, so an expected 0 means that the cell was left alone. Entry n sits in
  // row n % 170 and column n / 170: entry 200 is in row 30, column 1.
  nivelare(marksOf(c), *matr, *out);
  for (std::size_t n = 0; n < c.grays.size(); ++n) {
    EXPECT_EQ((*out)[n % 170][n / 170], c.grays[n].second) << "gray " << c.grays[n].first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Nivelare,
    ::testing::Values(
        LevelCase{"MarksOn40And120",
                  {{40, 1}, {120, 2}},
                  {{0, 0}, {1, 25}, {40, 25}, {41, 50}, {120, 50}, {121, 75}, {200, 75}, {255, 75}}},
        LevelCase{"NoMarks", {}, kSingleClass},
        LevelCase{"MarkOnlyOnZero", {{0, 1}}, kSingleClass},
        LevelCase{"MarkOn255", {{255, 2}}, kSingleClass},
        LevelCase{"NeighbouringMarks",
                  {{100, 1}, {101, 1}},
                  {{100, 25}, {101, 50}, {102, 75}, {255, 75}}},
        LevelCase{"FlatMark", {{60, 1}}, {{60, 25}, {61, 50}}},
        LevelCase{"GaussMark", {{60, 2}}, {{60, 25}, {61, 50}}},
        LevelCase{"AnyNonzeroCellCloses", {{60, -1}, {70, 1000}}, {{60, 25}, {61, 50}, {71, 75}}},
        LevelCase{"EveryLevelUnclamped", everyLevelMarks(), everyLevelGrays()},
        LevelCase{"OutsideTheScale",
                  {{40, 1}},
                  {{-1, 0}, {256, 0}, {-255, 0}, {1000, 0}, {kMin32, 0}, {kMax32, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NivelareEdge, CellsOfNoClassKeepWhatTheOutputHeld) {
  const auto matr = newImage();
  (*matr)[0][0] = 0;
  (*matr)[0][1] = -4;
  (*matr)[0][2] = 300;
  (*matr)[0][3] = 5;
  // 9 is no multiple of 25, so no class can have produced it.
  const auto out = newImage(9);
  nivelare(Marks{}, *matr, *out);
  EXPECT_EQ((*out)[0][0], 9);
  EXPECT_EQ((*out)[0][1], 9);
  EXPECT_EQ((*out)[0][2], 9);
  EXPECT_EQ((*out)[0][3], 25);
  EXPECT_EQ((*out)[169][169], 9);  // gray 0 as well
}

TEST(NivelareEdge, MatchesThePlainSweepOnRandomMarksAndImages) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> markKind(0, 19);
  // The range runs a little past both ends of the scale, so grays that belong to no class turn up
  // often.
  std::uniform_int_distribution<std::int32_t> gray(-3, 258);
  std::uniform_int_distribution<std::int32_t> anything(kMin32, kMax32);
  const std::int32_t oddMarks[] = {1, 2, -1, -7, 1000000, kMin32, kMax32};
  for (int round = 0; round < 12; ++round) {
    Marks Prags{};
    // Denser marks in later rounds, up to more than ten classes.
    for (auto& cell : Prags) {
      const int kind = markKind(rng);
      // A cell is marked with a chance of round in 20: none in round 0, about 140 of 256 in round
      // 11. Kinds 7 to 10 wrap round to the first four odd values.
      if (kind < round) cell = oddMarks[static_cast<std::size_t>(kind) % std::size(oddMarks)];
    }
    const auto matr = newImage();
    for (auto& row : *matr) {
      // About one cell in sixteen gets any 32-bit value, the others a gray on or near the scale.
      for (auto& v : row) v = (rng() % 16 == 0) ? anything(rng) : gray(rng);
    }
    const auto got = newImage();
    // The output is prefilled with random values, so a cell that should have been left alone but
    // was written shows as a difference.
    for (auto& row : *got) {
      for (auto& v : row) v = gray(rng);
    }
    // The copy has to be taken before nivelare changes got, so that both sweeps start from the
    // same output.
    const auto expected = std::make_unique<Image>(*got);
    nivelare(Prags, *matr, *got);
    plainLevelling(Prags, *matr, *expected);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole images.
    EXPECT_TRUE(*got == *expected) << "round " << round;
  }
}

// The file text built value by value, as the format reads.
std::string levelledText(const Image& m) {
  std::string text;
  for (const auto& row : m) {
    for (const std::int32_t v : row) text += std::to_string(v) + "\t";
    text += "\n";
  }
  return text;
}

TEST(WriteLevelledImage, WritesTabTerminatedValuesRowByRow) {
  const auto m = newImage();
  (*m)[0][0] = 0;
  (*m)[0][1] = 25;
  (*m)[0][2] = 50;
  (*m)[0][3] = 75;
  (*m)[0][169] = 6375;
  (*m)[1][0] = -12;
  (*m)[169][169] = 275;
  TempDir dir;
  const std::string path = dir.file("blood_cells1.txt");
  CapturedRun run;
  ASSERT_TRUE(writeLevelledImage(run.console, *m, path.c_str()));
  const std::string text = readFile(path);
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // file.
  EXPECT_EQ(text.rfind("0\t25\t50\t75\t0\t", 0), 0u);
  EXPECT_EQ(text, levelledText(*m));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 170);
  // There are as many tabs as values, because the last value of a row has its tab too, before the
  // line break.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 170 * 170);
  EXPECT_EQ(text.substr(text.size() - 6), "\t275\t\n");
  EXPECT_EQ(run.console.out, "");
  EXPECT_EQ(run.console.err, "");
}

TEST(WriteLevelledImage, AllZeroImageReplacesALongerFile) {
  TempDir dir;
  const std::string path = dir.file("blood_cells1.txt");
  // The new file has 170 rows of 341 bytes, 57970 in all, so without truncation most of the 400000
  // old bytes would remain behind it.
  writeFile(path, std::string(400000, 'x'));
  std::string row;
  for (int j = 0; j < 170; ++j) row += "0\t";
  row += "\n";
  std::string expected;
  for (int i = 0; i < 170; ++i) expected += row;
  CapturedRun run;
  ASSERT_TRUE(writeLevelledImage(run.console, *newImage(), path.c_str()));
  EXPECT_EQ(readFile(path), expected);
}

TEST(WriteLevelledImage, WidestValuesAndRandomValuesComeOutWhole) {
  // Rows of the longest text cross the writer's chunk boundaries.
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::int32_t> anything(kMin32, kMax32);
  // The minimum takes 11 characters and a tab, so each row is 2041 bytes with its line break.
  const auto widest = newImage(kMin32);
  const auto mixed = newImage();
  for (auto& row : *mixed) {
    // Shifting right by 0 to 31 bits varies the number of digits; a shift by 31 leaves just 0 or
    // -1.
    for (auto& v : row) v = anything(rng) >> (rng() % 32);
  }
  TempDir dir;
  CapturedRun run;
  for (const Image* m : {widest.get(), mixed.get()}) {
    const std::string path = dir.file("blood_cells1.txt");
    ASSERT_TRUE(writeLevelledImage(run.console, *m, path.c_str()));
    EXPECT_EQ(readFile(path), levelledText(*m));
  }
}

TEST(WriteLevelledImage, UnopenablePathPrintsTheFailureLineAndCreatesNothing) {
  TempDir dir;
  // The directory `missing` is never made, so opening fails with ENOENT.
  const std::string path = dir.file("missing/blood_cells1.txt");
  CapturedRun run;
  EXPECT_FALSE(writeLevelledImage(run.console, *newImage(25), path.c_str()));
  // The fixed line goes to the normal output, while the path and the system's reason go to the
  // error output.
  EXPECT_EQ(run.console.out, "Fisierul nu poate fi deschis\n");
  EXPECT_NE(run.console.err.find(path), std::string::npos) << run.console.err;
  EXPECT_NE(run.console.err.find(std::strerror(ENOENT)), std::string::npos) << run.console.err;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WriteLevelledImage, FullDeviceIsAWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  const std::string path = dir.file("blood_cells1.txt");
  // The link lets the writer open an ordinary looking path and fail only when bytes are written.
  std::filesystem::create_symlink("/dev/full", path);
  CapturedRun run;
  EXPECT_FALSE(writeLevelledImage(run.console, *newImage(25), path.c_str()));
  // The line about a file that cannot be opened must not appear, since the opening succeeded. The
  // error output names the path that was passed in, not the device behind the link.
  EXPECT_EQ(run.console.out, "");
  EXPECT_NE(run.console.err.find(path), std::string::npos) << run.console.err;
  EXPECT_NE(run.console.err.find(std::strerror(ENOSPC)), std::string::npos) << run.console.err;
}

}  // namespace
}  // namespace histseg
