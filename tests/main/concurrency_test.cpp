// Analyses side by side in one process: every run has its own console, rows and
// arrays, so threads that analyse different images at once, each many times, must
// see exactly what one run alone sees.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "histseg/histseg.hpp"
#include "support/capture_console.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::CaptureConsole;

// Everything a run shows: its trace, pauses and error lines, the figures of the
// result that the trace rounds, and the levelled image.
struct Seen {
  std::string trace;
  std::string errors;
  std::vector<std::size_t> pauses;
  std::string levelled;
  Marks limits{};
  std::vector<std::uint32_t> errorBits;
  std::vector<std::int32_t> widths;
  int status = -1;

  bool operator==(const Seen&) const = default;
};

Seen seenOf(const CaptureConsole& console, const Result& r) {
  Seen s{console.out, console.err, console.pauseAt, levelledText(r.levelled), r.widenMarks,
         {}, {}, r.status};
  for (const float e : r.errors_min) s.errorBits.push_back(std::bit_cast<std::uint32_t>(e));
  for (const std::int32_t b : r.b_min) s.widths.push_back(b);
  for (const FitRecord& f : r.fits) {
    s.errorBits.push_back(std::bit_cast<std::uint32_t>(f.error1));
    s.errorBits.push_back(std::bit_cast<std::uint32_t>(f.error2));
    s.errorBits.push_back(std::bit_cast<std::uint32_t>(f.error));
  }
  return s;
}

// Distinct images: the fixture shifted by a few gray levels and stretched, so that the
// marks, fits and widenings differ from one to the next.
std::vector<std::string> imageTexts() {
  Image base{};
  testing::fixtureImage(&base);
  std::vector<std::string> texts;
  for (int k = 0; k < 6; ++k) {
    Image image = base;
    for (ImageRow& row : image) {
      for (std::int32_t& v : row) v = (v * (8 + k)) / 10 + 3 * k;
    }
    texts.push_back(imageText(image));
  }
  texts.push_back(testing::readFile(HISTSEG_SAMPLE_IMAGE));
  return texts;
}

Seen analyseOnce(Analyser& analyser, const std::string& text) {
  CaptureConsole console;
  auto result = std::make_unique<Result>();
  analyser.analyseText(text, "image.txt", *result, &console);
  return seenOf(console, *result);
}

TEST(Concurrency, ThreadsAnalysingAtOnceSeeWhatOneRunAloneSees) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  const std::vector<std::string> texts = imageTexts();

  std::vector<Seen> serial;
  for (const std::string& text : texts) {
    Analyser alone;
    serial.push_back(analyseOnce(alone, text));
  }
  // The images really are different, or the test would prove nothing.
  for (std::size_t i = 1; i < serial.size(); ++i) EXPECT_NE(serial[i].trace, serial[0].trace);

  std::vector<std::vector<int>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One analyser per thread, kept from image to image as a batch keeps it.
      Analyser analyser;
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
          const std::size_t image = (k + static_cast<std::size_t>(t)) % texts.size();
          if (!(analyseOnce(analyser, texts[image]) == serial[image])) {
            mismatches[static_cast<std::size_t>(t)].push_back(static_cast<int>(image));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(mismatches[static_cast<std::size_t>(t)].empty())
        << "thread " << t << " saw " << mismatches[static_cast<std::size_t>(t)].size()
        << " runs differ from the serial run, first on image "
        << mismatches[static_cast<std::size_t>(t)].front();
  }
}

// The file-based run too, each thread in a data directory of its own.
TEST(Concurrency, FileRunsInSeparateDirectoriesWriteWhatOneRunWrites) {
  constexpr int kThreads = 8;
  const std::vector<std::string> texts = imageTexts();
  std::vector<std::unique_ptr<testing::TempDir>> dirs;
  for (int t = 0; t < kThreads; ++t) dirs.push_back(std::make_unique<testing::TempDir>());

  auto runIn = [&](const testing::TempDir& dir, const std::string& text, Seen& seen,
                   std::string& files) {
    testing::writeFile(dir.file("blood_cells.txt"), text);
    CaptureConsole console;
    Analyser analyser;
    auto result = std::make_unique<Result>();
    analyser.runFiles(dir.dirText().c_str(), console, *result);
    seen = seenOf(console, *result);
    // The warnings name the file, which lies in another directory for every thread.
    for (std::size_t at; (at = seen.errors.find(dir.dirText())) != std::string::npos;) {
      seen.errors.replace(at, dir.dirText().size(), "DATA/");
    }
    files.clear();
    for (const char* name : {"out.csv", "out1.csv", "out2.csv", "blood_cells1.txt"}) {
      files += testing::readFile(dir.file(name)) + "|";
    }
  };

  std::vector<Seen> serial(texts.size());
  std::vector<std::string> serialFiles(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) runIn(*dirs[0], texts[k], serial[k], serialFiles[k]);

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::size_t image = (k + static_cast<std::size_t>(t)) % texts.size();
        Seen seen;
        std::string files;
        runIn(*dirs[static_cast<std::size_t>(t)], texts[image], seen, files);
        if (!(seen == serial[image]) || files != serialFiles[image]) {
          ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}

}  // namespace
}  // namespace histseg
