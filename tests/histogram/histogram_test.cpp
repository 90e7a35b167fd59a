/*
 * Checks calcHist, which counts the gray levels of an image, and HistInFile, which writes a
 * histogram as text. The counting tests change a few cells of a zero image, or fill it at random
 * beside a separate tally, and compare the results. The file tests write into a temporary
 * directory and check three things together: the return value, the bytes on disk and the two
 * captured console streams. A path that cannot be opened and a write that fails later are kept
 * apart, since only the former puts a line on the output stream.
 */
#include "histogram/histogram.hpp"
#include "write/output_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "support/capture_console.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::CapturedRun;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The image lives on the heap because 170 x 170 cells are a lot for a stack frame; Image{} sets
// every cell to 0.
std::unique_ptr<Image> zeroImage() { return std::make_unique<Image>(Image{}); }

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CalcHist, AllZeroImageCountsEveryPixelAtLevelZero) {
  const auto matr = zeroImage();
  Histogram H;
  H.fill(7);  // left over from an earlier use: must not leak into the counts
  calcHist(*matr, H);
  EXPECT_EQ(H[0], 28900);
  for (int g = 1; g < kLevels; ++g) EXPECT_EQ(H[static_cast<std::size_t>(g)], 0) << "level " << g;
}

// Eight cells change, so level 0 keeps 28900 - 8. Two of them (255 and 7) are on the scale and are
// counted; the other six vanish, which gives the total of 28900 - 6.
TEST(CalcHist, CellsOutsideTheScaleAreLeftOut) {
  const auto matr = zeroImage();
  Image& m = *matr;
  m[0][0] = 255;
  m[0][1] = -1;
  m[1][0] = 256;
  m[169][169] = 7;
  m[5][5] = kMin32;
  m[6][6] = kMax32;
  m[7][7] = -256;     // would land on 0 if the index were masked to 8 bits
  m[8][8] = 512 + 3;  // would land on 3 likewise
  Histogram H{};
  calcHist(m, H);
  EXPECT_EQ(H[0], 28900 - 8);
  EXPECT_EQ(H[255], 1);
  EXPECT_EQ(H[7], 1);
  EXPECT_EQ(H[3], 0);
  // Summed in 64 bits, so that a wild count cannot overflow the check itself.
  std::int64_t total = 0;
  for (const std::int32_t c : H) total += c;
  EXPECT_EQ(total, 28900 - 6);
}

TEST(CalcHist, RepeatedCountIsTheSameAndMatchesATally) {
  const auto matr = zeroImage();
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> gray(0, 255);
  Histogram tally{};
  for (auto& row : *matr) {
    for (auto& cell : row) {
      cell = gray(rng);
      ++tally[static_cast<std::size_t>(cell)];
    }
  }
  Histogram first;
  // A negative filler shows up in the comparison if any level is added to instead of reset.
  first.fill(-3);
  calcHist(*matr, first);
  EXPECT_EQ(first, tally);
  Histogram second = first;  // counting into a filled histogram starts over
  calcHist(*matr, second);
  EXPECT_EQ(second, tally);
}

struct FileCase {
  const char* name;
  Histogram H;
  std::string expected;
};

// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// parameter.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

Histogram withEntries(std::initializer_list<std::pair<int, std::int32_t>> entries,
                      std::int32_t rest = 0) {
  Histogram H;
  H.fill(rest);
  for (const auto& [level, value] : entries) H[static_cast<std::size_t>(level)] = value;
  return H;
}

class HistInFileFormat : public ::testing::TestWithParam<FileCase> {};

TEST_P(HistInFileFormat, WritesOneDecimalValuePerLine) {
  TempDir dir;
  const std::string path = dir.file("out.csv");
  CapturedRun run;
  EXPECT_TRUE(HistInFile(run.console, GetParam().H, path.c_str()));
  EXPECT_EQ(readFile(path), GetParam().expected);
  EXPECT_EQ(run.console.out, "");
  EXPECT_EQ(run.console.err, "");
}

// Each expected text has 256 lines. In MixedWidths, levels 0 to 3 give four, levels 4 to 254 give
// 251 zeros and level 255 gives the last. The case names become part of the test names, so they
// must stay alphanumeric and distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistInFileFormat,
    ::testing::Values(
        FileCase{"AllZero", Histogram{}, repeat("0\n", 256)},
        FileCase{"MixedWidths",
                 withEntries({{0, 28900}, {1, -5}, {2, 1000}, {3, 10}, {255, 7}}),
                 "28900\n-5\n1000\n10\n" + repeat("0\n", 251) + "7\n"},
        FileCase{"ExtremesOfTheRange", withEntries({{0, kMax32}}, kMin32),
                 "2147483647\n" + repeat("-2147483648\n", 255)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistInFile, TruncatesALongerExistingFile) {
  TempDir dir;
  const std::string path = dir.file("out.csv");
  // 10000 bytes, against the 512 written next: without truncation the old tail would remain after
  // the new text.
  writeFile(path, repeat("123456789\n", 1000));
  CapturedRun run;
  EXPECT_TRUE(HistInFile(run.console, Histogram{}, path.c_str()));
  EXPECT_EQ(readFile(path), repeat("0\n", 256));
}

TEST(HistInFile, UnopenablePathPrintsTheFailureLineAndCreatesNothing) {
  TempDir dir;
  // The directory "missing" is never created, so the open fails with ENOENT.
  const std::string path = dir.file("missing/out.csv");
  CapturedRun run;
  EXPECT_FALSE(HistInFile(run.console, withEntries({{0, 1}}), path.c_str()));
  EXPECT_EQ(run.console.out, "Fisierul nu poate fi deschis\n");
  EXPECT_NE(run.console.err.find(path), std::string::npos) << run.console.err;
  EXPECT_NE(run.console.err.find(std::strerror(ENOENT)), std::string::npos) << run.console.err;
  EXPECT_EQ(run.console.err.back(), '\n');
  EXPECT_FALSE(std::filesystem::exists(path));
}

// /dev/full can be opened but refuses every write with ENOSPC. The text is only 516 bytes, so with
// buffered output the error may surface no earlier than the flush or the close, and success must
// not be reported before then. The symbolic link keeps the path inside the temporary directory.
TEST(HistInFile, FullDeviceIsAWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  const std::string path = dir.file("out.csv");
  std::filesystem::create_symlink("/dev/full", path);
  CapturedRun run;
  EXPECT_FALSE(HistInFile(run.console, withEntries({{0, 28900}}), path.c_str()));
  EXPECT_EQ(run.console.out, "");  // the open worked: no failure line on the trace
  EXPECT_NE(run.console.err.find(path), std::string::npos) << run.console.err;
  EXPECT_NE(run.console.err.find(std::strerror(ENOSPC)), std::string::npos) << run.console.err;
}

}  // namespace
}  // namespace histseg
