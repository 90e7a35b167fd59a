// The reader takes at most 64 MiB of input: an input that ends within the bound (or
// just at it) is read whole, as ever; one that goes on is cut at the bound, and the
// warning then says the surplus count is a lower bound.
#include <gtest/gtest.h>

#include <string>

#include "read/reader.hpp"
#include "support/capture_console.hpp"

namespace histseg {
namespace {

struct BoundCase {
  const char* name;
  std::size_t extraBytes;  // bytes past the bound, or short of it when shortOfBound
  bool shortOfBound;
  bool bounded;
  const char* warning;
};

std::ostream& operator<<(std::ostream& os, const BoundCase& c) { return os << c.name; }

class ReaderBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ReaderBound, ReadsWholeWithinTheBoundAndCutsPastIt) {
  const BoundCase& c = GetParam();
  // Values of one digit and a newline: the bound falls between two values.
  std::string text;
  const std::size_t size = c.shortOfBound ? kInputBound - c.extraBytes : kInputBound + c.extraBytes;
  text.reserve(size);
  while (text.size() + 2 <= size) text += "1\n";
  if (text.size() < size) text += "7";

  testing::CaptureConsole console;
  auto image = std::make_unique<Image>();
  ReadSummary summary;
  EXPECT_EQ(readImageText(console, text, "big.txt", *image, summary), ReadStatus::Ok);
  EXPECT_EQ(summary.stored, kPixelCount);
  EXPECT_EQ(summary.bounded, c.bounded);
  // Past the bound, only what came in before it is counted.
  const std::size_t readBytes = text.size() < kInputBound ? text.size() : kInputBound;
  const long values = static_cast<long>((readBytes + 1) / 2);
  EXPECT_EQ(summary.surplus, values - kPixelCount);
  EXPECT_NE(console.err.find(c.warning), std::string::npos) << console.err;
  EXPECT_EQ(console.err.find("at least") != std::string::npos, c.bounded) << console.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReaderBound,
    ::testing::Values(
        BoundCase{"ShortOfTheBound", 2, true, false, "values past the 28900 pixels of the image were ignored"},
        BoundCase{"JustAtTheBound", 0, false, false, "values past the 28900 pixels of the image were ignored"},
        BoundCase{"OneValuePast", 2, false, true, "at least"},
        BoundCase{"FarPast", std::size_t{8} << 20, false, true, "reading stopped after 64 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace histseg
