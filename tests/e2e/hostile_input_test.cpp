// Hostile and broken input, end to end through the real executable: one row per
// situation, with the exit status, what standard output and standard error show, and
// what is on disk afterwards.
//
// Every row is also run in process on a data directory laid out the same way but
// holding, as its input, the values the row's input must read as, one per line. The
// executable must print the same trace and leave the same files as that clean run;
// out.csv is further checked against a histogram counted here from those values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "local_run.hpp"
#include "main/pipeline.hpp"
#include "support/capture_console.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

namespace fs = std::filesystem;
using testing::LocalRun;
using testing::StdinKind;
using testing::StdoutKind;
using testing::TempDir;

constexpr char kDataDir[] = HISTSEG_LOCAL_DATA_DIR;
constexpr char kFailureLine[] = "Fisierul nu poate fi deschis\n";
const char* const kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile};

// An input file and the values the reader must store from it, in order (at most one
// per pixel; cells past the last value stay 0).
struct Input {
  std::string bytes;
  std::vector<std::int32_t> values;
};

// The shared fixture picture, row by row.
const std::vector<std::int32_t>& picture() {
  static const std::vector<std::int32_t> values = [] {
    Image image{};
    testing::fixtureImage(&image);
    std::vector<std::int32_t> v;
    for (const ImageRow& row : image) v.insert(v.end(), row.begin(), row.end());
    return v;
  }();
  return values;
}

std::string joined(const std::vector<std::int32_t>& values, const std::vector<std::string>& seps,
                   bool finalSeparator = true) {
  std::string text;
  for (std::size_t k = 0; k < values.size(); ++k) {
    text += std::to_string(values[k]);
    if (k + 1 < values.size() || finalSeparator) text += seps[k % seps.size()];
  }
  return text;
}

Input clean() { return {joined(picture(), {"\n"}), picture()}; }

Input empty() { return {"", {}}; }

Input fewerValues() {
  const std::vector<std::int32_t> head(picture().begin(), picture().begin() + 1000);
  return {joined(head, {"\n"}), head};
}

Input moreValues() {
  std::vector<std::int32_t> all = picture();
  all.insert(all.end(), picture().begin(), picture().begin() + 500);
  return {joined(all, {"\n"}), picture()};
}

Input crlf() { return {joined(picture(), {"\r\n"}), picture()}; }

// A lone carriage return, vertical tab and form feed separate words like a newline.
Input mixedLineEnds() {
  return {joined(picture(), {"\n", "\r\n", "\r", " ", "\t", "\v\f", "\n\n\n", " \t \r\n"}, false),
          picture()};
}

// Over a megabyte with no line end at all: a run of blanks, then every value.
Input oneEnormousLine() {
  return {std::string(std::size_t{1} << 20, ' ') + joined(picture(), {" "}, false), picture()};
}

// Words replaced at fixed pixels; the rest of the picture stays.
Input withWords(const std::vector<std::pair<std::string, std::int32_t>>& words) {
  std::vector<std::int32_t> values = picture();
  std::string text;
  const std::size_t stride = values.size() / words.size();
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k % stride == 0 && k / stride < words.size()) {
      text += words[k / stride].first;
      values[k] = words[k / stride].second;
    } else {
      text += std::to_string(values[k]);
    }
    text += '\n';
  }
  return {text, values};
}

Input hundredThousandDigits() {
  return withWords({{std::string(1, '1') + std::string(99'999, '0'), INT32_MAX},
                    {"-" + std::string(100'000, '9'), INT32_MIN},
                    {std::string(100'000, '0'), 0}});
}

Input outOfRange() {
  return withWords({{"-1", -1},
                    {"256", 256},
                    {"-300", -300},
                    {"1000", 1000},
                    {"-0", 0},
                    {"+255", 255},
                    {"007", 7},
                    {"2147483647", INT32_MAX},
                    {"2147483648", INT32_MAX},
                    {"99999999999", INT32_MAX},
                    {"-2147483648", INT32_MIN},
                    {"-2147483649", INT32_MIN}});
}

// Words of control bytes, NUL bytes and bytes above 0x7f, read as atoi reads them;
// then, past the last pixel, 64 KiB of binary noise whose words are not stored.
Input binaryGarbage() {
  using namespace std::string_literals;
  Input in = withWords({{"\0"s, 0},
                        {"\0\0\x01"s, 0},
                        {"12\0x"s, 12},
                        {"\xff\xfe"s, 0},
                        {"7\x80"s, 7},
                        {"-\x80"s, 0},
                        {"+5\x7f"s, 5},
                        {"\x1b[31m"s, 0},
                        {"3.5"s, 3},
                        {"0x1F"s, 0},
                        {"1e3"s, 1},
                        {"--4"s, 0},
                        {"+"s, 0}});
  std::uint32_t state = 12345;
  for (int k = 0; k < (1 << 16); ++k) {
    state = state * 1103515245u + 12345u;
    in.bytes += static_cast<char>(state >> 24);
  }
  return in;
}

enum class InputKind { File, Missing, Directory };
// Something the test puts where an output file would go.
enum class Obstacle { None, Directory, DevFullLink };

struct Case {
  const char* name;
  InputKind input;
  Input (*make)();
  Obstacle obstacle;
  const char* obstacleFile;
  StdinKind in;
  StdoutKind out;
  int status;
  bool trace;            // the whole trace on standard output, or nothing at all
  int failureLines;      // "Fisierul nu poate fi deschis" lines in it
  const char* errNames;  // what standard error must name; nullptr: it stays empty
  bool outputs;          // the output files (those not blocked) are written
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

constexpr auto None = Obstacle::None;
constexpr auto Eof = StdinKind::EndOfFile;
constexpr auto File = StdoutKind::File;

const Case kCases[] = {
    // name, input, make, obstacle, on, stdin, stdout, status, trace, failure lines,
    // standard error names, outputs
    {"MissingInput", InputKind::Missing, nullptr, None, nullptr, Eof, File, 1, false, 0,
     kInputFile, false},
    {"InputIsADirectory", InputKind::Directory, nullptr, None, nullptr, Eof, File, 1, false, 0,
     kInputFile, false},
    {"EmptyFile", InputKind::File, empty, None, nullptr, Eof, File, 0, true, 0, nullptr, true},
    {"FewerValuesThanPixels", InputKind::File, fewerValues, None, nullptr, Eof, File, 0, true, 0,
     nullptr, true},
    {"MoreValuesThanPixels", InputKind::File, moreValues, None, nullptr, Eof, File, 0, true, 0,
     kInputFile, true},
    {"CrLfLineEnds", InputKind::File, crlf, None, nullptr, Eof, File, 0, true, 0, nullptr, true},
    {"MixedLineEnds", InputKind::File, mixedLineEnds, None, nullptr, Eof, File, 0, true, 0,
     nullptr, true},
    {"OneEnormousLine", InputKind::File, oneEnormousLine, None, nullptr, Eof, File, 0, true, 0,
     nullptr, true},
    {"WordsOfAHundredThousandDigits", InputKind::File, hundredThousandDigits, None, nullptr, Eof,
     File, 0, true, 0, kInputFile, true},
    {"OutOfRangeAndNegativeValues", InputKind::File, outOfRange, None, nullptr, Eof, File, 0,
     true, 0, kInputFile, true},
    {"BinaryGarbageWithNulBytes", InputKind::File, binaryGarbage, None, nullptr, Eof, File, 0,
     true, 0, kInputFile, true},
    {"RawHistogramPathIsADirectory", InputKind::File, clean, Obstacle::Directory, kRawHistFile,
     Eof, File, 1, true, 1, kRawHistFile, true},
    {"LevelledImagePathIsADirectory", InputKind::File, clean, Obstacle::Directory, kLevelledFile,
     Eof, File, 1, true, 1, kLevelledFile, true},
    {"RawHistogramFailsOnWrite", InputKind::File, clean, Obstacle::DevFullLink, kRawHistFile, Eof,
     File, 1, true, 0, kRawHistFile, true},
    {"LevelledImageFailsOnWrite", InputKind::File, clean, Obstacle::DevFullLink, kLevelledFile,
     Eof, File, 1, true, 0, kLevelledFile, true},
    {"StandardOutputUnwritable", InputKind::File, clean, None, nullptr, Eof, StdoutKind::DevFull,
     1, false, 0, "standard output", true},
    {"StandardInputAtEndOfFile", InputKind::File, clean, None, nullptr, Eof, File, 0, true, 0,
     nullptr, true},
    {"StandardInputClosed", InputKind::File, clean, None, nullptr, StdinKind::Closed, File, 0,
     true, 0, nullptr, true},
    {"KeysOneAtATimeThroughAPipe", InputKind::File, clean, None, nullptr,
     StdinKind::KeysOneAtATime, File, 0, true, 0, nullptr, true},
};

// Lays out a data directory for the row; `input` is written as the input file.
void arrange(const fs::path& data, const Case& c, const std::string& input) {
  fs::create_directories(data);
  if (c.input == InputKind::File) testing::writeFile((data / kInputFile).string(), input);
  if (c.input == InputKind::Directory) fs::create_directory(data / kInputFile);
  if (c.obstacle == Obstacle::Directory) fs::create_directory(data / c.obstacleFile);
  if (c.obstacle == Obstacle::DevFullLink) fs::create_symlink("/dev/full", data / c.obstacleFile);
}

std::string histogramText(const std::vector<std::int32_t>& values) {
  std::vector<long> counts(kLevels, 0);
  counts[0] = kPixelCount - static_cast<long>(values.size());
  for (const std::int32_t v : values) {
    if (v >= 0 && v <= kMaxLevel) ++counts[static_cast<std::size_t>(v)];
  }
  std::string text;
  for (const long n : counts) text += std::to_string(n) + "\n";
  return text;
}

// 170 lines of 170 tab-terminated class levels (0 or a multiple of 25).
void expectLevelledImageShape(const std::string& text) {
  std::size_t lines = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "last line without a newline";
    const std::string line = text.substr(pos, end - pos);
    std::size_t fields = 0, start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      const int value = std::stoi(line.substr(start, tab - start));
      EXPECT_EQ(value % kClassStep, 0) << "line " << lines << ": " << value;
      ++fields;
    }
    EXPECT_EQ(start, line.size()) << "line " << lines << " does not end with a tab";
    EXPECT_EQ(fields, static_cast<std::size_t>(kImageCols)) << "line " << lines;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kImageRows));
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class HostileInput : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInput, EndsAsExpectedAndLeavesOnlyItsOwnFiles) {
  const Case& c = GetParam();
  const Input input = c.make != nullptr ? c.make() : Input{};

  // The clean run in process, on the values the input must read as.
  TempDir reference;
  std::string cleanText;
  for (const std::int32_t v : input.values) cleanText += std::to_string(v) + "\n";
  arrange(reference.path(), c, cleanText);
  testing::CapturedRun captured;
  testing::runWholePipeline(captured.console, reference.dirText().c_str());
  const std::string trace = captured.console.out;
  const std::vector<std::size_t> pauses = captured.console.pauseAt;

  // The executable, in a working directory of its own.
  TempDir work;
  const fs::path data = work.path() / kDataDir;
  fs::create_directory(work.path() / testing::kTmpName);
  arrange(data, c, input.bytes);
  const std::set<std::string> before = entries(data);
  const LocalRun run = testing::runIn(HISTSEG_LOCAL_EXE, work.path(), c.in, c.out, pauses);

  ASSERT_FALSE(run.timedOut) << "the run did not end";
  EXPECT_EQ(run.keyFault, "");
  EXPECT_EQ(run.status, c.status) << run.err;

  if (c.out == StdoutKind::File) {
    if (c.trace) {
      EXPECT_TRUE(run.out == trace) << "the trace differs from the clean run's, first at byte "
                                    << std::mismatch(run.out.begin(), run.out.end(), trace.begin(),
                                                     trace.end()).first - run.out.begin();
    } else {
      EXPECT_EQ(run.out, "");
    }
    std::size_t failures = 0;
    for (std::size_t at = run.out.find(kFailureLine); at != std::string::npos;
         at = run.out.find(kFailureLine, at + 1)) {
      ++failures;
    }
    EXPECT_EQ(failures, static_cast<std::size_t>(c.failureLines));
  }

  if (c.errNames == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    const std::string named = c.errNames == std::string("standard output")
                                  ? c.errNames
                                  : std::string(kDataDir) + c.errNames;
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
  }
  // Every error line is the program's own, never a sanitizer's or the runtime's.
  std::istringstream errLines(run.err);
  for (std::string line; std::getline(errLines, line);) {
    EXPECT_EQ(line.rfind("histseg: ", 0), 0u) << line;
  }

  // The input and whatever stood in the way of an output are as they were.
  switch (c.input) {
    case InputKind::File:
      EXPECT_TRUE(testing::readFile((data / kInputFile).string()) == input.bytes)
          << "the input file changed";
      break;
    case InputKind::Directory:
      EXPECT_TRUE(fs::is_directory(data / kInputFile));
      EXPECT_TRUE(fs::is_empty(data / kInputFile));
      break;
    case InputKind::Missing:
      EXPECT_FALSE(fs::exists(fs::symlink_status(data / kInputFile)));
      break;
  }
  if (c.obstacle == Obstacle::Directory) {
    EXPECT_TRUE(fs::is_directory(data / c.obstacleFile));
    EXPECT_TRUE(fs::is_empty(data / c.obstacleFile));
  }
  if (c.obstacle == Obstacle::DevFullLink) {
    ASSERT_TRUE(fs::is_symlink(data / c.obstacleFile));
    EXPECT_EQ(fs::read_symlink(data / c.obstacleFile), "/dev/full");
  }

  for (const char* name : kOutputs) {
    if (c.obstacle != None && name == std::string(c.obstacleFile)) continue;
    const fs::path path = data / name;
    if (!c.outputs) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << name;
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << name;
    const std::string text = testing::readFile(path.string());
    EXPECT_TRUE(text == testing::readFile((reference.path() / name).string()))
        << name << " differs from the clean run's";
    if (name == std::string(kRawHistFile)) {
      EXPECT_EQ(text, histogramText(input.values));
    }
    if (name == std::string(kLevelledFile)) expectLevelledImageShape(text);
  }

  // Nothing written anywhere but to the output files of the data directory.
  std::set<std::string> allowed = before;
  for (const char* name : kOutputs) allowed.insert(name);
  for (const std::string& name : entries(data)) EXPECT_EQ(allowed.count(name), 1u) << name;
  std::set<std::string> around{testing::kStderrName, testing::kTmpName,
                               fs::path(kDataDir).parent_path().string()};
  if (c.out == StdoutKind::File) around.insert(testing::kStdoutName);
  EXPECT_EQ(entries(work.path()), around);
  EXPECT_TRUE(fs::is_empty(work.path() / testing::kTmpName));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace histseg
