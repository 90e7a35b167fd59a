// The real histseg-report killed at every call that changes a file (e2e/crash_check.hpp).
// The tool rewrites the four outputs of histseg in its data directory and writes the
// page and its two pictures beside it, each file replaced whole. The directory starts
// with the seven files of another image, with or without leftovers.
//
// The page names the data directory as the command line gives it. Every run here is
// started in a scratch directory of its own with the relative "data", so every page
// says "data/", and the new page made in one directory is the new page of any other.
#include <gtest/gtest.h>

#include <string>

#include "e2e/crash_check.hpp"
#include "e2e/shim_run.hpp"
#include "histseg/constants.hpp"
#include "report/run.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg::report {
namespace {

using histseg::testing::crash::Start;

constexpr char kReportName[] = "report.html";  // the report's name when no -o is given

const Start kStarts[] = {
    {"ReportOfAnotherImage", true, false},
    // The removal of the leftovers is killed too.
    {"ReportOfAnotherImageAndLeftovers", true, true},
};

class ReportCrash : public histseg::testing::crash::CrashTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHIM();
    // "data" without its separator: the tool adds it, and the page shows the directory
    // with it.
    prepare({.exe = HISTSEG_REPORT_EXE,
             .args = {"data"},
             .data = "data/",
             .files = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile, kInputPngName,
                       kLevelledPngName, kReportName},
             .unfilled = kOutHistFile,
             .liveOf = kReportName,
             .everyCallBelow = 0,
             .quiet = false},
            histseg::testing::fixtureImage(), histseg::testing::readFile(HISTSEG_SAMPLE_IMAGE));
  }
};

TEST_P(ReportCrash, EveryFileIsOldOrNewAfterAKillAtAnyCall) { checkEveryKill(); }

INSTANTIATE_TEST_SUITE_P(Kills, ReportCrash, ::testing::ValuesIn(kStarts),
                         histseg::testing::crash::startName);

}  // namespace
}  // namespace histseg::report
