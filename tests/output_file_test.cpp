// Outputs are written over the old content and cut at close: whatever stood in the
// file before, it must end with exactly the new bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "histseg/output_file.hpp"
#include "support/temp_dir.hpp"

namespace histseg {
namespace {

using testing::TempDir;

// Rewrites real files through openOutput and closeOutput and compares what is left on disk with
// what was written. Each RewriteCase says whether the path exists beforehand, what it holds and
// what the test then writes, so the table covers old content that is absent, longer, shorter or of
// equal length. Two further tests cover failure, on a full device and on a directory, where both
// the return value and errno must tell the reason.
struct RewriteCase {
  const char* name;
  bool existed;
  std::string before;
  std::string written;
};

std::ostream& operator<<(std::ostream& os, const RewriteCase& c) { return os << c.name; }

class OutputRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(OutputRewrite, LeavesExactlyTheNewBytes) {
  const RewriteCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("out.csv");
  // With existed false the path stays absent, so openOutput has to create the file, and before
  // goes unused.
  if (c.existed) testing::writeFile(path, c.before);

  std::FILE* fp = openOutput(path.c_str());
  ASSERT_NE(fp, nullptr);
  // Two writes, so that the first is already past stdio when the second comes.
  const std::size_t half = c.written.size() / 2;
  // An empty written makes half 0, and both fwrite calls then return the 0 expected of them.
  ASSERT_EQ(std::fwrite(c.written.data(), 1, half, fp), half);
  ASSERT_EQ(std::fflush(fp), 0);
  ASSERT_EQ(std::fwrite(c.written.data() + half, 1, c.written.size() - half, fp),
            c.written.size() - half);
  EXPECT_EQ(closeOutput(fp), 0);

  EXPECT_EQ(testing::readFile(path), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputRewrite,
    ::testing::Values(RewriteCase{"NewFile", false, "", "12\n34\n"},
                      RewriteCase{"LongerOldContentIsCut", true, std::string(100'000, 'x'),
                                  "0\n0\n"},
                      RewriteCase{"ShorterOldContentGrows", true, "9\n", std::string(70'000, '7')},
                      RewriteCase{"SameLength", true, "ab\ncd\n", "12\n34\n"},
                      RewriteCase{"NothingWrittenEmptiesTheFile", true, "old\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFile, FullDeviceFailsAtCloseWithItsReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::FILE* fp = openOutput("/dev/full");
  ASSERT_NE(fp, nullptr);
  std::fputs("1\n", fp);
  // Clearing errno after the write means the ENOSPC checked below has to come from closeOutput,
  // not from an earlier call.
  errno = 0;
  EXPECT_EQ(closeOutput(fp), EOF);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(OutputFile, DirectoryCannotBeOpened) {
  TempDir dir;
  errno = 0;
  EXPECT_EQ(openOutput(dir.path().c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
}  // namespace histseg
