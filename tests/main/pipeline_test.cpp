// The driver: order of banners and stages, the pauses, the mark listings, the files
// and the exit status of a run in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "main/pipeline.hpp"
#include "support/capture_console.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::CapturedRun;
using testing::fixtureImage;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string listing(const Marks& marks) {
  CapturedRun run;
  listMarks(run.console, marks);
  return run.console.out;
}

// Keeps the listing the driver is about to print after each analysis stage.
struct ListingRecorder : StageObserver {
  void after(Stage stage, const RunArrays& a) override {
    if (stage == Stage::Screen) afterScreen = listing(a.Prags);
    if (stage == Stage::Fit) afterFit = listing(a.Prags);
    if (stage == Stage::Widen) afterWiden = listing(a.Prags);
    if (stage == Stage::Count) raw = a.Hist;
    stages.push_back(stage);
  }
  std::string afterScreen, afterFit, afterWiden;
  Histogram raw{};
  std::vector<Stage> stages;
};

std::string histogramFile(const Histogram& h) {
  std::string text;
  for (int v : h) text += std::to_string(v) + "\n";
  return text;
}

TEST(MarkListing, PrintsEveryPositiveCellInAscendingOrder) {
  Marks marks{};
  marks[40] = 1;
  marks[57] = 2;
  EXPECT_EQ(listing(marks), "\n Intrval gauss: 1 in 40 ;\n Intrval gauss: 2 in 57 ;");
  Marks odd{};
  odd[0] = 2;
  odd[3] = -1;  // never printed: only cells above 0 are marks
  odd[255] = 7;
  EXPECT_EQ(listing(odd), "\n Intrval gauss: 2 in 0 ;\n Intrval gauss: 7 in 255 ;");
  EXPECT_EQ(listing(Marks{}), "");
}

class PipelineRun : public ::testing::Test {
 protected:
  void run() {
    CapturedRun captured;
    status = testing::runWholePipeline(captured.console, dir.dirText().c_str(), arrays, &recorder);
    out = captured.console.out;
    err = captured.console.err;
    pauseAt = captured.console.pauseAt;
  }
  TempDir dir;
  RunArrays arrays;
  ListingRecorder recorder;
  int status = -1;
  std::string out, err;
  std::vector<std::size_t> pauseAt;
};

TEST_F(PipelineRun, PrintsTheBannersInOrderAndPausesEighteenTimes) {
  writeFile(dir.file("blood_cells.txt"), fixtureImage());
  run();
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");

  // The driver's own text between the echo and the first scan window.
  const std::string banners = "\n" "Calcularea histogramei initiale:\n" "\n copiem in file:\n"
                              "\n filtram:\n" "\n Interval 0";
  const std::size_t echoEnd = out.find("\t28899  -  ");
  ASSERT_NE(echoEnd, std::string::npos);
  const std::size_t bannerAt = out.find('\n', echoEnd);
  EXPECT_EQ(out.compare(bannerAt, banners.size(), banners), 0) << out.substr(bannerAt, 200);

  // 13 pauses of the scan windows, then the driver's five.
  ASSERT_EQ(pauseAt.size(), 18u);
  EXPECT_EQ(out.find("\n calcul gauss:\n"), pauseAt[13]);
  const std::string beforeSecond = out.substr(0, pauseAt[14]);
  EXPECT_EQ(beforeSecond.substr(beforeSecond.size() - recorder.afterScreen.size()),
            recorder.afterScreen);
  // The second listing follows the pause after the fit, not the fit itself.
  EXPECT_EQ(out.compare(pauseAt[15], recorder.afterFit.size(), recorder.afterFit), 0);
  EXPECT_EQ(out.substr(pauseAt[16], pauseAt[17] - pauseAt[16]), recorder.afterWiden);
  EXPECT_EQ(out.size(), pauseAt[17]);  // nothing printed after the last pause
  EXPECT_FALSE(recorder.afterWiden.empty());

  const std::vector<Stage> expected{Stage::Read,   Stage::Count, Stage::Smooth, Stage::Flat,
                                    Stage::Screen, Stage::Fit,   Stage::Widen,  Stage::Level};
  EXPECT_EQ(recorder.stages, expected);
}

TEST_F(PipelineRun, WritesTheFourFilesFromTheArraysOfTheRun) {
  Image image{};
  writeFile(dir.file("blood_cells.txt"), fixtureImage(&image));
  run();
  ASSERT_EQ(status, 0) << err;

  Histogram counted{};
  for (const auto& row : image)
    for (int v : row) ++counted[v];
  EXPECT_EQ(readFile(dir.file("out.csv")), histogramFile(counted));
  EXPECT_EQ(recorder.raw, counted);
  EXPECT_EQ(readFile(dir.file("out1.csv")), histogramFile(arrays.Hist));
  EXPECT_EQ(readFile(dir.file("out2.csv")), histogramFile(Histogram{}));

  // Every pixel's class level follows from the final marks, independently counted.
  std::ostringstream levelled;
  for (const auto& row : image) {
    for (int v : row) {
      int below = 0;
      for (int k = 1; k < v; ++k) below += arrays.Prags[k] != 0;
      levelled << (v == 0 ? 0 : 25 * (1 + below)) << '\t';
    }
    levelled << '\n';
  }
  EXPECT_EQ(readFile(dir.file("blood_cells1.txt")), levelled.str());
}

TEST_F(PipelineRun, UnopenableInputStopsBeforeAnyOutput) {
  run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(pauseAt.empty());
  EXPECT_NE(err.find(dir.file("blood_cells.txt")), std::string::npos) << err;
  for (const char* name : {"out.csv", "out1.csv", "out2.csv", "blood_cells1.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  }
}

TEST_F(PipelineRun, UnopenableOutputIsReportedAndTheRunGoesOn) {
  writeFile(dir.file("blood_cells.txt"), fixtureImage());
  std::filesystem::create_directory(dir.file("out.csv"));
  run();
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("\n copiem in file:\nFisierul nu poate fi deschis\n\n filtram:\n"),
            std::string::npos);
  EXPECT_NE(err.find(dir.file("out.csv")), std::string::npos) << err;
  EXPECT_EQ(pauseAt.size(), 18u);
  for (const char* name : {"out1.csv", "out2.csv", "blood_cells1.txt"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name))) << name;
  }
}

TEST_F(PipelineRun, ThePragOutParametersDoNotReachLaterStages) {
  writeFile(dir.file("blood_cells.txt"), fixtureImage());
  run();
  const std::string first = out;
  TempDir other;
  writeFile(other.file("blood_cells.txt"), fixtureImage());
  RunArrays seeded;
  seeded.prag1 = 77;
  seeded.prag2 = -5;
  CapturedRun captured;
  ASSERT_EQ(testing::runWholePipeline(captured.console, other.dirText().c_str(), seeded), 0);
  // The trace only differs if the scan found no run and kept the seeded values,
  // which they never reach: the marks and the levelled image are the same.
  EXPECT_EQ(seeded.Prags, arrays.Prags);
  EXPECT_EQ(seeded.matr_out, arrays.matr_out);
}

}  // namespace
}  // namespace histseg
