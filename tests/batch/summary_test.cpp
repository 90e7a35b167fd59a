// The summary records: RFC 4180 quoting and the columns of a row.
#include "batch/summary.hpp"

#include <gtest/gtest.h>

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
            "input,status,width,height,classes,limits,message,folder,levels,pixels,shares,widths\n");
  // 100 / 28 900 = 0.00346 -> 0.0035; 28 800 / 28 900 = 0.99654 -> 0.9965.
  EXPECT_EQ(csvRow(row),
            "\"dir/a, \"\"b\"\".txt\",ok,170,170,2,59;255,"
            "a.txt: 3 values past the 28900 pixels of the image were ignored; second,"
            "\"a, \"\"b\"\"\",25;50,100;28800,0.0035;0.9965,490;80\n");
  EXPECT_EQ(row["classes"], 2);
  EXPECT_EQ(row["messages"].size(), 2u);
}

TEST(Summary, ErrorRowLeavesTheFiguresEmpty) {
  const nlohmann::json known = errorRow("x.png", 4000, 3000, "too big");
  EXPECT_EQ(csvRow(known), "x.png,error,4000,3000,,,too big,,,,,\n");
  const nlohmann::json unknown = errorRow("y.png", std::nullopt, std::nullopt, "bad, very");
  EXPECT_EQ(csvRow(unknown), "y.png,error,,,,,\"bad, very\",,,,,\n");
  EXPECT_EQ(jsonLine(unknown).back(), '\n');
  EXPECT_EQ(nlohmann::json::parse(jsonLine(unknown)), unknown);
}

TEST(Summary, InvalidUtf8InAPathStillGivesJson) {
  const nlohmann::json row = errorRow("bad\xff.png", std::nullopt, std::nullopt, "x");
  const std::string line = jsonLine(row);
  EXPECT_EQ(nlohmann::json::parse(line)["input"], "bad\xef\xbf\xbd.png");
  // The CSV keeps the path's bytes.
  EXPECT_EQ(csvRow(row).substr(0, 8), "bad\xff.png");
}

}  // namespace
}  // namespace histseg::batch
