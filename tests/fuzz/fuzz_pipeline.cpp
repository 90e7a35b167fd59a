// Fuzz target: arbitrary bytes as the input image file, run end to end in process as
// histseg runs it. The pauses return at once; the arrays are checked after every
// stage, the result and the files of the run afterwards, and the same bytes analysed
// in memory must give the same result, trace and error lines as the file.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/invariants.hpp"
#include "fuzz/text_input.hpp"
#include "histseg/histseg.hpp"
#include "main/pipeline.hpp"
#include "support/capture_console.hpp"

namespace histseg::fuzz {
namespace {

// The driver's 5 pauses and the 13 of the scan windows.
constexpr int kRunPauses = 18;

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

std::string histogramFile(const Histogram& H) {
  std::string text;
  char number[16];
  for (const std::int32_t v : H) {
    text.append(number, std::to_chars(number, number + sizeof number, v).ptr);
    text += '\n';
  }
  return text;
}

std::string levelledFile(const Image& m) {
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
  static const auto want = std::make_unique<ExpectedRead>();
  static const auto arrays = std::make_unique<RunArrays>();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expectRead(text, *want);
  *arrays = RunArrays{};

  // The rows and the results stay from one input to the next, as an Analyser keeps
  // its rows from one image to the next.
  static ExpRows rows;
  static const auto result = std::make_unique<Result>();
  static const auto inMemory = std::make_unique<Result>();
  static Analyser analyser;
  *result = Result{};

  testing::CaptureConsole console;
  Checker checker(want->image);
  const int status = runPipeline(Run{console, rows, *arrays, *result, &checker}, dir.path);
  // A readable input in a writable directory is a complete, successful run.
  HISTSEG_FUZZ_CHECK(status == 0 && result->status == 0, "exit status %d, result status %d",
                     status, result->status);
  HISTSEG_FUZZ_CHECK(checker.stages == 8, "%d stages reported", checker.stages);
  HISTSEG_FUZZ_CHECK(console.pauses() == kRunPauses, "%d pauses", console.pauses());
  checkSummary(result->read, want->summary, "file");
  checkWarnings(result->messages, text, input.c_str(), *want);
  HISTSEG_FUZZ_CHECK(errorLines(console.err) == result->messages,
                     "the console's error lines are not the result's messages");
  checkResult(*result, true);
  HISTSEG_FUZZ_CHECK(result->levelled == arrays->matr_out, "the result's levelled image differs");

  HISTSEG_FUZZ_CHECK(readBytes(input) == std::string(reinterpret_cast<const char*>(data), size),
                     "the input file changed");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kRawHistFile)) == histogramFile(checker.raw),
                     "out.csv is not the raw histogram");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kSmoothHistFile)) == histogramFile(checker.smoothed),
                     "out1.csv is not the smoothed histogram");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kOutHistFile)) == histogramFile(Histogram{}),
                     "out2.csv is not 256 zeros");
  HISTSEG_FUZZ_CHECK(readBytes(dir.file(kLevelledFile)) == levelledFile(arrays->matr_out),
                     "blood_cells1.txt is not the levelled image");

  // The same bytes as text in memory, named as the file: the same analysis, the same
  // trace byte for byte and the same error lines.
  testing::CaptureConsole memoryConsole;
  analyser.analyseText(text, input.c_str(), *inMemory, &memoryConsole);
  checkSameResult(*result, *inMemory, "file and memory");
  HISTSEG_FUZZ_CHECK(console.out == memoryConsole.out,
                     "the trace differs: %zu bytes from the file, %zu from memory",
                     console.out.size(), memoryConsole.out.size());
  HISTSEG_FUZZ_CHECK(console.err == memoryConsole.err, "the error lines differ:\n%s\n--\n%s",
                     console.err.c_str(), memoryConsole.err.c_str());
  HISTSEG_FUZZ_CHECK(console.pauseAt == memoryConsole.pauseAt,
                     "the pauses stand elsewhere in the trace from memory");
  releaseRecords(*result);
  releaseRecords(*inMemory);
  return 0;
}
