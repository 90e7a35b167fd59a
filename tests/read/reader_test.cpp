// The image text reader: words, conversion, echo, warnings and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "read/reader.hpp"
#include "support/capture_console.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::CapturedRun;
using testing::TempDir;
using testing::writeFile;

// Feeds texts to the image reader and checks the cells stored, the counters, the echo and the
// warnings. The trim function is tested alone on a buffer in memory. The other tests go through a
// file on disk, mostly by way of readText, or through FailingStream, which hands readOpenedImage a
// stream that breaks after its data. Both helpers return a ReadResult whose image starts out
// zeroed, so a test can also check that cells after the last value were left alone.
struct TrimCase {
  std::string input;
  std::string expected;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, JoinsWordsWithSingleBlanks) {
  // The buffer passed to trim must be writable and end in a NUL, so the input is copied and
  // terminated by hand. An empty input leaves just the terminator.
  std::vector<char> buffer(GetParam().input.begin(), GetParam().input.end());
  buffer.push_back('\0');
  char* result = trim(buffer.data());
  // The result must start at the buffer's own first byte even when the input has leading blanks:
  // "\t7  8\n" becomes "7 8" at the front, with no pointer moved past the tab.
  EXPECT_EQ(result, buffer.data());
  EXPECT_EQ(std::string(result), GetParam().expected);
}

// The bytes 0xff and 0x80 are negative where char is signed; their case checks that they still
// count as part of a word and not as blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\v\f\r", ""}, TrimCase{"\t7  8\n", "7 8"},
                      TrimCase{"12", "12"}, TrimCase{"  255", "255"}, TrimCase{"a \r\n b\t", "a b"},
                      TrimCase{"\xff\x80 x", "\xff\x80 x"}, TrimCase{"1 2 3 ", "1 2 3"}));

TEST(Trim, NullStaysNull) { EXPECT_EQ(trim(nullptr), nullptr); }

// Reads `text` as the input file and returns the values stored, in order.
struct ReadResult {
  ReadStatus status;
  ReadSummary summary;
  // The echo and the warnings are kept apart, so a test can require one of them to be empty.
  std::string out;
  std::string err;
  Image image;
};

ReadResult readText(const std::string& text) {
  TempDir dir;
  const std::string path = dir.file("blood_cells.txt");
  writeFile(path, text);
  ReadResult result{};
  CapturedRun run;
  result.status = readImage(run.console, path.c_str(), result.image, result.summary);
  result.out = run.console.out;
  result.err = run.console.err;
  return result;
}

// Walks the cells in row-major order: with 170 columns, n = 169 is the last cell of row 0 and n =
// 170 the first of row 1. The count must not exceed the number of cells.
std::vector<int> firstValues(const Image& image, int count) {
  std::vector<int> values;
  for (int n = 0; n < count; ++n) values.push_back(image[n / kImageCols][n % kImageCols]);
  return values;
}

struct WordCase {
  const char* name;
  std::string text;
  std::vector<int> values;
  // Number of words that are not a number from end to end. Such a word still takes a cell, holding
  // the digits before the bad character, or 0: "12x 3" stores 12 and 3 and counts 1.
  int malformed;
};

class ReaderWordsTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(ReaderWordsTest, StoresOneValuePerWord) {
  const WordCase& c = GetParam();
  const ReadResult r = readText(c.text);
  ASSERT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.summary.stored, static_cast<int>(c.values.size()));
  EXPECT_EQ(firstValues(r.image, static_cast<int>(c.values.size())), c.values);
  // The cell after the last value keeps the driver's zero.
  EXPECT_EQ(firstValues(r.image, static_cast<int>(c.values.size()) + 1).back(), 0);
  EXPECT_EQ(r.summary.malformed, c.malformed);
}

// Clamped values are not malformed, so the huge numbers expect 0. The NUL case passes its length,
// 5, since the text would otherwise end at the NUL, and its literal is split so that the 1 is not
// read as part of the octal escape. The smallest int is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWordsTest,
    ::testing::Values(
        WordCase{"LeadingBlanksKeepTheWordWhole", "  255\n", {255}, 0},
        WordCase{"TwoWordsOnALine", "10 20\n", {10, 20}, 0},
        WordCase{"BlankPaddedValue", " 12 \n", {12}, 0},
        WordCase{"CrLfLineEnds", "1\r\n2\r\n3\r\n", {1, 2, 3}, 0},
        WordCase{"MixedLineEnds", "1\n2\r\n3\r4\v5\f6\t7", {1, 2, 3, 4, 5, 6, 7}, 0},
        WordCase{"BlankAndWhitespaceOnlyLines", "\n\n  \t \n5\n\n \n6\n", {5, 6}, 0},
        WordCase{"LastLineWithoutNewline", "7\n8", {7, 8}, 0},
        WordCase{"FourDigitsStayOneValue", "1234\n", {1234}, 0},
        WordCase{"SignsAsAtoiReadsThem", "+7 -3 -0\n", {7, -3, 0}, 0},
        WordCase{"LettersGiveZero", "abc\n", {0}, 1},
        WordCase{"TrailingGarbageKeepsTheDigits", "12x 3\n", {12, 3}, 1},
        WordCase{"SignAloneGivesZero", "- +\n", {0, 0}, 2},
        WordCase{"SignAfterDigitsStopsTheNumber", "4-5\n", {4}, 1},
        WordCase{"NulBytesArePartOfAWord", std::string("9\0" "1 2", 5), {9, 2}, 1},
        WordCase{"HugeValuesClampToInt32", "99999999999 -99999999999 2147483647 -2147483648\n",
                 {2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, EchoesEveryStoredValueOnOneLine) {
  const ReadResult r = readText("5\n  17\n\n250\n");
  EXPECT_EQ(r.out, "Matricea initiala a imaginii: \n0  -  5\t1  -  17\t2  -  250\t");
  EXPECT_EQ(r.err, "");
}

TEST(Reader, EmptyFilePrintsTheHeaderOnly) {
  const ReadResult r = readText("");
  // An empty input is a success with nothing stored, unlike a missing file, which prints no
  // header.
  EXPECT_EQ(r.status, ReadStatus::Ok);
  EXPECT_EQ(r.out, "Matricea initiala a imaginii: \n");
  EXPECT_EQ(r.summary.stored, 0);
  for (const auto& row : r.image)
    for (int v : row) ASSERT_EQ(v, 0);
}

TEST(Reader, FillsRowsInRowMajorOrder) {
  std::string text;
  // Writes 172 values, two more than a row holds. All are below 256, so each value equals its own
  // index.
  for (int n = 0; n < kImageCols + 2; ++n) text += std::to_string(n % 256) + "\n";
  const ReadResult r = readText(text);
  EXPECT_EQ(r.image[0][kImageCols - 1], (kImageCols - 1) % 256);  // count 169
  EXPECT_EQ(r.image[1][0], kImageCols % 256);                     // count 170
  EXPECT_EQ(r.image[1][1], (kImageCols + 1) % 256);
  // The echo's index runs on across the row change instead of starting again at 0.
  EXPECT_NE(r.out.find("\t169  -  169\t170  -  170\t171  -  171\t"), std::string::npos);
}

TEST(Reader, AWholeImageOnOneLineReadsTheSame) {
  std::string lines, oneLine;
  for (int n = 0; n < kPixelCount; ++n) {
    // Multiplying by 7 makes neighbours differ, so a value stored one cell off would show, and the
    // remainder keeps them within 0..255.
    lines += std::to_string(n * 7 % 256) + "\n";
    oneLine += std::to_string(n * 7 % 256) + " ";
  }
  const ReadResult a = readText(lines);
  const ReadResult b = readText(oneLine);
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.summary.stored, kPixelCount);
}

TEST(Reader, ValuesPastTheLastCellAreNeitherStoredNorEchoed) {
  std::string text;
  // The three surplus words are "x", so judging them would make the malformed count 3 instead of
  // 0.
  for (int n = 0; n < kPixelCount + 3; ++n) text += (n < kPixelCount ? "1\n" : "x\n");
  const ReadResult r = readText(text);
  EXPECT_EQ(r.summary.stored, kPixelCount);
  EXPECT_EQ(r.summary.surplus, 3);
  EXPECT_EQ(r.summary.malformed, 0);  // the surplus words are not judged
  // Indexes start at 0, so the last cell is 28899 and an echoed 28900 would be a surplus value.
  EXPECT_EQ(r.out.find("28900  -"), std::string::npos);
  EXPECT_NE(r.out.find("\t28899  -  1\t"), std::string::npos);
  EXPECT_NE(r.err.find("3 values past the 28900 pixels"), std::string::npos) << r.err;
}

TEST(Reader, FewerValuesLeaveTheRestZeroWithoutAWord) {
  const ReadResult r = readText("3\n4\n");
  EXPECT_EQ(r.summary.stored, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.image[kImageRows - 1][kImageCols - 1], 0);
}

TEST(Reader, OutOfRangeValuesAreStoredEchoedAndCountedOnce) {
  const ReadResult r = readText("256\n-1\n1234\n255\n0\n");
  EXPECT_EQ(firstValues(r.image, 5), (std::vector<int>{256, -1, 1234, 255, 0}));
  // 256, -1 and 1234 are counted; 255 and 0 are the ends of the range and belong to it.
  EXPECT_EQ(r.summary.outOfRange, 3);
  EXPECT_NE(r.out.find("1  -  -1\t"), std::string::npos);
  EXPECT_NE(r.err.find("3 values outside 0..255"), std::string::npos) << r.err;
}

TEST(Reader, MalformedWordIsReportedWithItsPosition) {
  const ReadResult r = readText("1\n2\n\n12x\n");
  EXPECT_NE(r.err.find("line 4, value 2: \"12x\" is not a number; stored as 12"),
            std::string::npos)
      << r.err;
}

TEST(Reader, AWordOfManyDigitsIsOneClampedValue) {
  // The word is longer than a 64 KiB read block, so its digits arrive in more than one read and
  // must still give one value.
  const ReadResult r = readText(std::string(100000, '9') + "\n5\n");
  EXPECT_EQ(firstValues(r.image, 2), (std::vector<int>{2147483647, 5}));
  EXPECT_EQ(r.summary.malformed, 0);
}

TEST(Reader, FloodOfGarbageIsReportedInBoundedLines) {
  std::string text;
  for (int n = 0; n < 500; ++n) text += "?? ";
  const ReadResult r = readText(text);
  EXPECT_EQ(r.summary.malformed, 500);
  int lines = 0;
  for (char ch : r.err) lines += ch == '\n';
  // Single reports have to stop long before the 500th word, while the closing total still gives
  // the full number.
  EXPECT_LT(lines, 30);
  EXPECT_NE(r.err.find("500 words in all were not numbers"), std::string::npos);
}

TEST(Reader, MissingFileIsReportedAndPrintsNothing) {
  TempDir dir;
  const std::string path = dir.file("absent.txt");
  Image image{};
  ReadSummary summary;
  CapturedRun run;
  EXPECT_EQ(readImage(run.console, path.c_str(), image, summary), ReadStatus::CannotOpen);
  EXPECT_EQ(run.console.out, "");
  EXPECT_NE(run.console.err.find(path), std::string::npos);
  EXPECT_NE(run.console.err.find("No such file"), std::string::npos) << run.console.err;
}

TEST(Reader, DirectoryCountsAsAnInputThatCannotBeOpened) {
  TempDir dir;
  Image image{};
  ReadSummary summary;
  CapturedRun run;
  // On Linux fopen can open a directory for reading, and the error comes with the first read; the
  // status must be the same as for a missing file.
  EXPECT_EQ(readImage(run.console, dir.path().c_str(), image, summary), ReadStatus::CannotOpen);
  EXPECT_EQ(run.console.out, "");
  EXPECT_NE(run.console.err.find(dir.path().string()), std::string::npos);
}

// The file is read in blocks of 64 KiB; a word cut by a block's end must read as the
// same value, wherever the cut falls and whatever the word looks like.
TEST(Reader, WordsCutByTheEndOfAReadBlockReadWhole) {
  constexpr std::size_t kBlock = 1 << 16;
  const std::vector<std::pair<std::string, int>> words = {
      {"12345", 12345}, {"-77", -77}, {"+8", 8}, {"123456789", 123456789},
      {"99999999999", 2147483647}, {"12x", 12}, {"7", 7}};
  for (const auto& [word, value] : words) {
    // At 0 the word opens the second block; at word.size() it ends exactly with the first, and its
    // newline opens the next.
    for (std::size_t before = 0; before <= word.size(); ++before) {
      // `before` bytes of the word in the first block, the rest in the second.
      std::string text = "3\n";
      // For "12345" with before = 2, the 2 bytes of "3\n", 65532 blanks and "12" fill 65536 bytes,
      // which leaves "345" for the next block.
      text += std::string(kBlock - text.size() - before, ' ');
      text += word + "\n4\n";
      const ReadResult r = readText(text);
      // A word split in two would store an extra value, moving the 4 along and filling the cell
      // expected to be 0.
      EXPECT_EQ(firstValues(r.image, 4), (std::vector<int>{3, value, 4, 0}))
          << word << " cut after " << before << " bytes";
      EXPECT_EQ(r.summary.stored, 3);
    }
  }
}

// A stream that yields `data` and then fails with EIO, as a disk or a network file
// system may after the file was opened.
struct FailingStream {
  std::string data;
  std::size_t at = 0;

  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* self = static_cast<FailingStream*>(cookie);
    // Once the data is used up, every call fails. It never returns 0, which would mean a normal
    // end of file; with empty data the very first read fails.
    if (self->at == self->data.size()) {
      errno = EIO;
      return -1;
    }
    // Hands out at most what is left and moves on by that much, so successive reads continue where
    // the last one stopped.
    const std::size_t n = std::min(size, self->data.size() - self->at);
    std::memcpy(buffer, self->data.data() + self->at, n);
    self->at += n;
    return static_cast<ssize_t>(n);
  }

  ReadResult readThrough(const char* name) {
    cookie_io_functions_t io{};
    io.read = &FailingStream::read;
    // The cookie is this object, so it must live until the fclose below. The members of io left
    // null mean that closing the stream does nothing to it.
    std::FILE* f = fopencookie(this, "r", io);
    EXPECT_NE(f, nullptr);
    ReadResult result{};
    if (f == nullptr) return result;
    CapturedRun run;
    result.status = readOpenedImage(run.console, f, name, result.image, result.summary);
    result.out = run.console.out;
    result.err = run.console.err;
    std::fclose(f);
    return result;
  }
};

TEST(Reader, ReadErrorBeforeAnyDataCountsAsAnInputThatCannotBeOpened) {
  FailingStream stream{""};
  const ReadResult r = stream.readThrough("data/blood_cells.txt");
  EXPECT_EQ(r.status, ReadStatus::CannotOpen);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("data/blood_cells.txt"), std::string::npos) << r.err;
}

TEST(Reader, ReadErrorLaterKeepsTheValuesReadSoFar) {
  // Past one read block, so the failure comes from a later read than the first; the
  // last word before the failure is complete and is stored.
  std::string text(70'000, ' ');
  // No newline follows 250, so the failure itself ends the word.
  text += "5\n17\n250";
  FailingStream stream{text};
  const ReadResult r = stream.readThrough("data/blood_cells.txt");
  EXPECT_EQ(r.status, ReadStatus::ReadError);
  EXPECT_EQ(r.out, "Matricea initiala a imaginii: \n0  -  5\t1  -  17\t2  -  250\t");
  EXPECT_EQ(r.summary.stored, 3);
  EXPECT_EQ(firstValues(r.image, 4), (std::vector<int>{5, 17, 250, 0}));
  EXPECT_NE(r.err.find("error reading data/blood_cells.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("taken as read so far"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace histseg
