// Whole-file replacement: whatever stood in the file before, it ends with exactly the
// new bytes, or, after any failure, exactly the old ones, with no temporary left.
#include "io/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace histseg::io {
namespace {

using histseg::testing::TempDir;
using histseg::testing::readFile;
using histseg::testing::writeFile;

// The iterator gives names in no fixed order, so they are sorted before a comparison. It also
// returns names that start with a dot, so a leftover temporary shows up in the list.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `before` is put on disk only when `existed` is true; otherwise the path has no file when the
// replacement starts.
struct RewriteCase {
  const char* name;
  bool existed;
  std::string before;
  std::string written;
};

std::ostream& operator<<(std::ostream& os, const RewriteCase& c) { return os << c.name; }

class Replacement : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Replacement, LeavesExactlyTheNewBytesAndNoTemporary) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("out.csv");
  if (c.existed) writeFile(path, c.before);

  EXPECT_TRUE(replaceFile(path.c_str(), c.written));
  EXPECT_EQ(readFile(path), c.written);
  // The whole directory is compared, not just the target, so one extra name of whatever form fails
  // the case.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.csv"});
}

// The long old content is 100000 bytes against 4 new ones, so writing over it without cutting the
// file would leave a tail of x. The names become test names and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replacement,
    ::testing::Values(RewriteCase{"NewFile", false, "", "12\n34\n"},
                      RewriteCase{"LongerOldContentGoes", true, std::string(100'000, 'x'), "0\n0\n"},
                      RewriteCase{"ShorterOldContentGrows", true, "9\n", std::string(70'000, '7')},
                      RewriteCase{"SameLength", true, "ab\ncd\n", "12\n34\n"},
                      RewriteCase{"NothingWrittenEmptiesTheFile", true, "old\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replacement, KeepsThePermissionsOfTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("out.csv");
  writeFile(path, "old\n");
  // chmod sets the mode exactly, whereas a mode given at creation is reduced by the umask.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(replaceFile(path.c_str(), "new\n"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Replacement, ReplacesTheFileALinkNamesAndKeepsTheLink) {
  TempDir dir;
  const std::string target = dir.file("real.csv");
  const std::string link = dir.file("out.csv");
  writeFile(target, "old\n");
  std::filesystem::create_symlink(target, link);
  ASSERT_TRUE(replaceFile(link.c_str(), "new\n"));
  // is_symlink looks at the link itself. A rename onto the link's own path would turn it into a
  // regular file and leave real.csv with the old text.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "new\n");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"out.csv", "real.csv"}));
}

TEST(Replacement, FullDeviceIsWrittenInPlaceAndFailsWithItsReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const ReplaceOutcome outcome = replaceFile("/dev/full", "1\n");
  // The device opens normally and refuses each write with ENOSPC, so the step must be Write and
  // not Create.
  EXPECT_EQ(outcome.step, ReplaceStep::Write);
  EXPECT_EQ(outcome.error, ENOSPC);
}

TEST(Replacement, DirectoryInTheWayCannotBeOpened) {
  TempDir dir;
  const ReplaceOutcome outcome = replaceFile(dir.path().c_str(), "1\n");
  EXPECT_EQ(outcome.step, ReplaceStep::Create);
  EXPECT_EQ(outcome.error, EISDIR);
}

TEST(Replacement, MissingDirectoryCannotBeOpened) {
  TempDir dir;
  const ReplaceOutcome outcome = replaceFile(dir.file("no/out.csv").c_str(), "1\n");
  EXPECT_EQ(outcome.step, ReplaceStep::Create);
  EXPECT_EQ(outcome.error, ENOENT);
}

// A write that fails half way (the file size limit stands in for a full disk) leaves
// the old file whole and removes the temporary. Run in a child, so that the limit and
// the ignored signal stay there.
TEST(Replacement, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("blood_cells1.txt");
  // The sizes bracket the 4096 byte limit set below: 3000 old bytes fit under it, 10000 new ones
  // do not.
  const std::string old(3000, 'o');
  writeFile(path, old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns EFBIG; the signal's default action
    // would kill the child before it could report anything.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A failed expectation in the child would not reach the parent's test result, so the verdict
    // travels as the exit status. _exit also keeps the child from running the destructors of its
    // copied objects.
    const ReplaceOutcome outcome = replaceFile(path.c_str(), std::string(10'000, 'n'));
    ::_exit(outcome.step == ReplaceStep::Write && outcome.error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit; a child ended by a signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the replacement did not fail with EFBIG at writing";
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"blood_cells1.txt"});
}

// Leftovers of a process that is gone are removed; those of a live process, other
// files' and non-temporaries stay.
TEST(StaleTemporaries, OnlyThoseOfAFinishedProcessGo) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child stays a zombie whose id still names a process. Reaping
  // it first makes the id that of a finished one.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  // Each name misses the pattern in one respect: a live process id, another target's name, no
  // temporary suffix, no leading dot.
  const std::vector<std::string> stays = {".out.csv.tmp-" + alive + "-abcdef",
                                          ".out1.csv.tmp-" + gone + "-abcdef", "out.csv",
                                          "out.csv.tmp-" + gone + "-abcdef"};
  for (const std::string& name : stays) writeFile(dir.file(name), "x");
  writeFile(dir.file(".out.csv.tmp-" + gone + "-abcdef"), "x");

  removeStaleTemporaries(dir.path().c_str(), {"out.csv"});
  // entries returns sorted names, so the expected ones are sorted the same way.
  std::vector<std::string> expected = stays;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir), expected);
}

}  // namespace
}  // namespace histseg::io
