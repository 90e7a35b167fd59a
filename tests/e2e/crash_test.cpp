// The real executable killed at every call that changes a file (crash_check.hpp): the
// run replaces the four outputs of one image with those of another, starting from the
// old outputs, from an empty data directory, or from the old outputs with leftovers.
#include <gtest/gtest.h>

#include <string>

#include "crash_check.hpp"
#include "histseg/constants.hpp"
#include "shim_run.hpp"
#include "support/fixture_image.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::crash::Start;

// However long the run, the kills go to each of its first calls.
constexpr long kEveryCallBelow = 50;

const Start kStarts[] = {
    {"OutputsOfAnotherImage", true, false},
    {"EmptyDirectory", false, false},
    // The removal of the leftovers is killed too.
    {"OutputsAndLeftovers", true, true},
};

class Crash : public testing::crash::CrashTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHIM();
    prepare({.exe = HISTSEG_LOCAL_EXE,
             .args = {},
             .data = HISTSEG_LOCAL_DATA_DIR,
             .files = {kRawHistFile, kSmoothHistFile, kOutHistFile, kLevelledFile},
             .unfilled = kOutHistFile,
             .liveOf = kRawHistFile,
             .everyCallBelow = kEveryCallBelow,
             .quiet = true},
            testing::fixtureImage(), testing::readFile(HISTSEG_GOLDEN_SAMPLE));
  }
};

TEST_P(Crash, EveryOutputIsOldOrNewAfterAKillAtAnyCall) { checkEveryKill(); }

INSTANTIATE_TEST_SUITE_P(Kills, Crash, ::testing::ValuesIn(kStarts), testing::crash::startName);

}  // namespace
}  // namespace histseg
