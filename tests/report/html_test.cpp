/*
 * Checks the text helpers behind the page: escaping, base64, coordinates and printf-style
 * formatting. Each test compares the complete returned string with a fixed one, so the tests are
 * independent of each other and of any file.
 */
#include "report/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace histseg::report {
namespace {

TEST(ReportHtml, EscapesEveryCharacterWithAMeaningInMarkup) {
  EXPECT_EQ(escapeHtml("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
  EXPECT_EQ(escapeHtml("/data/dir/"), "/data/dir/");
  EXPECT_EQ(escapeHtml(""), "");
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(ReportHtml, Base64MatchesTheStandardTestVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64(bytesOf(plain)), encoded) << plain;
  }
  // The top of the alphabet and bytes above 0x7f.
  EXPECT_EQ(base64({0xFB, 0xFF, 0xBF}), "+/+/");
  // Zero bytes are data here, not an end of text: 24 zero bits give four times the first letter,
  // and a full group of three needs no padding.
  EXPECT_EQ(base64({0x00, 0x00, 0x00}), "AAAA");
}

TEST(ReportHtml, CoordinatesHaveOneDecimalAndNoNegativeZero) {
  EXPECT_EQ(coord(0), "0.0");
  EXPECT_EQ(coord(12.34), "12.3");
  EXPECT_EQ(coord(12.36), "12.4");
  EXPECT_EQ(coord(-3.25), "-3.2");  // ties to even in binary: -3.25 is exact
  // One decimal rounds this to zero, and plain printf formatting would keep the sign as "-0.0".
  EXPECT_EQ(coord(-0.04), "0.0");
  EXPECT_EQ(coord(1e7), "10000000.0");
}

TEST(ReportHtml, FormatHasNoLengthLimit) {
  const std::string long_text(5000, 'x');
  EXPECT_EQ(format("<%s>%d", long_text.c_str(), 7), "<" + long_text + ">7");
  EXPECT_EQ(format("%s", ""), "");
}

}  // namespace
}  // namespace histseg::report
