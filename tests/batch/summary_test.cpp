// The summary records: RFC 4180 quoting, the columns of a row, and the escape of
// bytes that are not UTF-8.
#include "batch/summary.hpp"

#include <gtest/gtest.h>

#include "batch/byte_text.hpp"
#include "batch/csv.hpp"

namespace histseg::batch {
namespace {

TEST(Csv, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* text;
    const char* field;
  };
  for (const Case& c : {Case{"plain", "plain"}, Case{"", ""}, Case{"a,b", "\"a,b\""},
                        Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\nlines", "\"two\nlines\""},
                        Case{"cr\r", "\"cr\r\""}, Case{" lead", "\" lead\""}, Case{"in side", "in side"},
                        Case{"semi;colon", "semi;colon"}}) {
    EXPECT_EQ(csvField(c.text), c.field) << c.text;
  }
  EXPECT_EQ(csvRecord({"a", "b,c", ""}), "a,\"b,c\",\n");
}

TEST(Summary, OkRowColumns) {
  Result result;
  result.classes = {{1, 59, 25, 100}, {60, 255, 50, 28800}};
  result.fits.resize(3);
  result.fits[0].peaked = true;
  result.fits[0].width = 490;
  result.fits[2].peaked = true;
  result.fits[2].width = 80;
  result.fits[1].width = 7;  // not peaked: no width
  result.messages = {"a.txt: 3 values past the 28900 pixels of the image were ignored", "second"};
  const nlohmann::json row = okRow("dir/a, \"b\".txt", "a, \"b\"", 170, 170, result);
  EXPECT_EQ(csvHeader(),
            "input,status,width,height,classes,limits,message,folder,levels,pixels,shares,widths,"
            "mask_pixels,window,object_levels,object_counts,median_areas,object_choice,"
            "dropped_small,dropped_specks,dropped_border,flags\n");
  // 100 / 28 900 = 0.00346 -> 0.0035; 28 800 / 28 900 = 0.99654 -> 0.9965.
  EXPECT_EQ(csvRow(row),
            "\"dir/a, \"\"b\"\".txt\",ok,170,170,2,59;255,"
            "a.txt: 3 values past the 28900 pixels of the image were ignored; second,"
            "\"a, \"\"b\"\"\",25;50,100;28800,0.0035;0.9965,490;80,,,,,,,,,,\n");
  EXPECT_EQ(row["classes"], 2);
  // The flags the run adds to the row, as the last column.
  nlohmann::json flagged = row;
  flagged["flags"] = {"dominant_class", "resampled"};
  const std::string plain = csvRow(row);
  EXPECT_EQ(csvRow(flagged), plain.substr(0, plain.size() - 1) + "dominant_class;resampled\n");
  EXPECT_EQ(row["messages"].size(), 2u);
}

TEST(Summary, ErrorRowLeavesTheFiguresEmpty) {
  const nlohmann::json known = errorRow("x.png", 4000, 3000, "too big");
  EXPECT_EQ(csvRow(known), "x.png,error,4000,3000,,,too big,,,,,,,,,,,,,,,\n");
  EXPECT_EQ(known["flags"], nlohmann::json::array());
  const nlohmann::json unknown = errorRow("y.png", std::nullopt, std::nullopt, "bad, very");
  EXPECT_EQ(csvRow(unknown), "y.png,error,,,,,\"bad, very\",,,,,,,,,,,,,,,\n");
  EXPECT_EQ(jsonLine(unknown).back(), '\n');
  EXPECT_EQ(nlohmann::json::parse(jsonLine(unknown)), unknown);
}

TEST(Summary, BytesThatAreNotUtf8AreEscapedTheSameInBothFiles) {
  // Two names that differ only in a byte that is not UTF-8 stay apart, and the bytes
  // come back from either file.
  const nlohmann::json a = errorRow("bad\xff.png", std::nullopt, std::nullopt, "x");
  const nlohmann::json b = errorRow("bad\xfe.png", std::nullopt, std::nullopt, "x");
  EXPECT_EQ(nlohmann::json::parse(jsonLine(a))["input"], "bad\\xFF.png");
  EXPECT_EQ(nlohmann::json::parse(jsonLine(b))["input"], "bad\\xFE.png");
  EXPECT_EQ(csvRow(a).substr(0, 11), "bad\\xFF.png");
  EXPECT_EQ(unescapeBytes(nlohmann::json::parse(jsonLine(a))["input"]), "bad\xff.png");
}

TEST(ByteText, EscapeRoundTrips) {
  struct Case {
    std::string bytes, escaped;
  };
  const Case cases[] = {
      {"plain.png", "plain.png"},
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},              // valid UTF-8 kept
      {"a\\b.png", "a\\\\b.png"},                        // a backslash doubled
      {"\xff\xfe", "\\xFF\\xFE"},                        // stray bytes
      {"\xc3(", "\\xC3("},                                   // a sequence cut short
      {"\xc0\xaf", "\\xC0\\xAF"},                         // overlong form of "/"
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},               // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},     // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},             // U+1F600 kept
      {"a\\xFF", "a\\\\xFF"},  // a name that looks escaped stays apart from one that is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeBytes(c.bytes), c.escaped) << c.escaped;
    EXPECT_EQ(unescapeBytes(c.escaped), c.bytes) << c.escaped;
  }
  // Cut to a limit, never inside an escape or a UTF-8 sequence.
  EXPECT_EQ(escapeBytes("ab\xff", 4), "ab");
  EXPECT_EQ(escapeBytes("ab\xff", 6), "ab\\xFF");
  EXPECT_EQ(escapeBytes("a\xc3\xa9", 2), "a");
  EXPECT_EQ(escapeBytes("a\\", 2), "a");
}

}  // namespace
}  // namespace histseg::batch
