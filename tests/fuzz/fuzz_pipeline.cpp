// Fuzz target: arbitrary bytes as the input image, run end to end in process. The
// trace goes nowhere and the pauses return at once; the arrays are checked after
// every stage, and the files of the run afterwards.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/invariants.hpp"
#include "main/pipeline.hpp"

namespace histseg::fuzz {
namespace {

// The driver's 5 pauses and the 13 of the scan windows.
constexpr int kRunPauses = 18;
constexpr std::int64_t kInt32Max = 2147483647;

const char* const kOutputs[] = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile};

// One data directory per process, made on first use and emptied at exit, so that
// fuzzers running side by side never share a file.
struct DataDir {
  char path[kMaxPath] = {};
  std::string file(const char* name) const { return std::string(path) + name; }
};

DataDir* dataDir = nullptr;

void removeDataDir() {
  if (dataDir == nullptr) return;
  std::remove(dataDir->file(kInputFile).c_str());
  for (const char* name : kOutputs) std::remove(dataDir->file(name).c_str());
  std::string dir(dataDir->path);
  dir.pop_back();
  rmdir(dir.c_str());
}

const DataDir& theDataDir() {
  if (dataDir != nullptr) return *dataDir;
  static DataDir made;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/histseg-fuzz-XXXXXX";
  HISTSEG_FUZZ_CHECK(pattern.size() + 2 < sizeof made.path, "TMPDIR too long");
  std::memcpy(made.path, pattern.c_str(), pattern.size() + 1);
  HISTSEG_FUZZ_CHECK(mkdtemp(made.path) != nullptr, "mkdtemp: %s", std::strerror(errno));
  std::strcat(made.path, "/");
  dataDir = &made;
  std::atexit(removeDataDir);
  return made;
}

void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  HISTSEG_FUZZ_CHECK(f != nullptr, "cannot create %s", path.c_str());
  HISTSEG_FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size, "short write");
  HISTSEG_FUZZ_CHECK(std::fclose(f) == 0, "close failed");
}

std::string readBytes(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "<missing>";
  char block[1 << 14];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, got);
  std::fclose(f);
  return bytes;
}

bool isSpace(std::uint8_t ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The image the reader must produce: one value per word (a maximal run of bytes that
// are not C-locale whitespace), converted as atoi reads an optional sign and the
// digits after it, clamped to the 32-bit range; the first 28 900 words fill the
// matrix row by row, the cells after the last word stay 0.
void expectedImage(const std::uint8_t* data, std::size_t size, Image& out) {
  out = Image{};
  int stored = 0;
  std::size_t k = 0;
  while (k < size && stored < kPixelCount) {
    while (k < size && isSpace(data[k])) ++k;
    if (k == size) break;
    bool negative = false;
    if (data[k] == '+' || data[k] == '-') negative = data[k++] == '-';
    std::int64_t magnitude = 0;
    for (; k < size && data[k] >= '0' && data[k] <= '9'; ++k) {
      magnitude = magnitude * 10 + (data[k] - '0');
      if (magnitude > kInt32Max + 1) magnitude = kInt32Max + 1;
    }
    while (k < size && !isSpace(data[k])) ++k;
    const std::int64_t value = negative ? -magnitude : (magnitude > kInt32Max ? kInt32Max : magnitude);
    out[static_cast<std::size_t>(stored / kImageCols)][static_cast<std::size_t>(stored % kImageCols)] =
        static_cast<std::int32_t>(value);
    ++stored;
  }
}

std::string histogramText(const Histogram& H) {
  std::string text;
  char number[16];
  for (const std::int32_t v : H) {
    text.append(number, std::to_chars(number, number + sizeof number, v).ptr);
    text += '\n';
  }
  return text;
}

std::string imageText(const Image& m) {
  std::string text;
  char number[16];
  for (const ImageRow& row : m) {
    for (const std::int32_t v : row) {
      text.append(number, std::to_chars(number, number + sizeof number, v).ptr);
      text += '\t';
    }
    text += '\n';
  }
  return text;
}

// Checks each stage against the arrays as the stage before left them.
class Checker final : public StageObserver {
 public:
  explicit Checker(const Image& expected) : expected_(expected) {}

  void after(Stage stage, const RunArrays& a) override {
    static const Image blank{};
    switch (stage) {
      case Stage::Read:
        for (int i = 0; i < kImageRows; ++i) {
          for (int j = 0; j < kImageCols; ++j) {
            const auto r = static_cast<std::size_t>(i);
            const auto c = static_cast<std::size_t>(j);
            HISTSEG_FUZZ_CHECK(a.matrice[r][c] == expected_[r][c],
                               "read: cell %d,%d holds %d, the input says %d", i, j,
                               static_cast<int>(a.matrice[r][c]), static_cast<int>(expected_[r][c]));
          }
        }
        break;
      case Stage::Count:
        checkRawHistogram(a.matrice, a.Hist);
        raw = a.Hist;
        break;
      case Stage::Smooth:
        checkCountRange(a.Hist, "smoothed histogram");
        smoothed = a.Hist;
        break;
      case Stage::Flat:
        checkFlatMarks(a.Prags);
        break;
      case Stage::Screen:
        checkMarkValues(a.Prags, "screen");
        checkNoMarkLost(marks_, a.Prags, "screen");
        break;
      case Stage::Fit:
        checkFit(a.Hist, marks_, a.Prags, a.errors_min, a.b_min);
        errors_ = a.errors_min;
        widths_ = a.b_min;
        break;
      case Stage::Widen:
        checkWidening(marks_, a.Prags);
        break;
      case Stage::Level:
        checkLevelled(a.Prags, a.matrice, blank, a.matr_out);
        break;
    }
    // The arrays sit side by side in one object, where the address sanitizer sees no
    // border between them: a stage that runs past the end of its own array shows up
    // as a change in a neighbour that no later stage may touch.
    if (stage > Stage::Smooth) {
      HISTSEG_FUZZ_CHECK(a.Hist == smoothed, "the histogram changed after the smoothing");
    }
    if (stage > Stage::Fit) {
      HISTSEG_FUZZ_CHECK(a.errors_min == errors_ && a.b_min == widths_,
                         "the fit tables changed after the fit");
    }
    HISTSEG_FUZZ_CHECK(a.Hout == Histogram{}, "Hout was written");
    if (stage < Stage::Level) {
      HISTSEG_FUZZ_CHECK(a.matr_out == blank, "matr_out was written before the levelling");
    }
    marks_ = a.Prags;
    ++stages;
  }

  int stages = 0;
  Histogram raw{};
  Histogram smoothed{};

 private:
  const Image& expected_;
  Marks marks_{};
  ErrorTable errors_{};
  WidthTable widths_{};
};

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  const DataDir& dir = theDataDir();
  const std::string input = dir.file(kInputFile);
  writeBytes(input, data, size);

  // Static: two images and the run's arrays would crowd a fuzzer's stack.
  static Image expected;
  static RunArrays arrays;
  expectedImage(data, size, expected);
  arrays = RunArrays{};

  CountingNullConsole quiet;
  Checker checker(expected);
  int status;
  {
    ScopedConsole scope(quiet);
    status = runPipeline(dir.path, arrays, &checker);
  }
  // A readable input in a writable directory is a complete, successful run.
  HISTSEG_FUZZ_CHECK(status == 0, "exit status %d", status);
  HISTSEG_FUZZ_CHECK(checker.stages == 8, "%d stages reported", checker.stages);
  HISTSEG_FUZZ_CHECK(quiet.pauses == kRunPauses, "%d pauses", quiet.pauses);

  HISTSEG_FUZZ_CHECK(readBytes(input) == std::string(reinterpret_cast<const char*>(data), size),
                     "the input file changed");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kRawHistFile)) == histogramText(checker.raw),
                     "out.csv is not the raw histogram");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kSmoothHistFile)) == histogramText(checker.smoothed),
                     "out1.csv is not the smoothed histogram");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kOutHistFile)) == histogramText(Histogram{}),
                     "out2.csv is not 256 zeros");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kLevelledFile)) == imageText(arrays.matr_out),
                     "blood_cells1.txt is not the levelled image");
  return 0;
}
