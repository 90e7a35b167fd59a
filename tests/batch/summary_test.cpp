// The summary records: RFC 4180 quoting, the columns of a row, and the escape of
// bytes that are not UTF-8.
#include "batch/summary.hpp"

#include <gtest/gtest.h>

#include "batch/byte_text.hpp"
#include "batch/csv.hpp"
#include "support/temp_dir.hpp"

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
            "dropped_small,dropped_specks,dropped_border,flags,unclassified\n");
  // 100 / 28 900 = 0.00346 -> 0.0035; 28 800 / 28 900 = 0.99654 -> 0.9965.
  EXPECT_EQ(csvRow(row),
            "\"dir/a, \"\"b\"\".txt\",ok,170,170,2,59;255,"
            "a.txt: 3 values past the 28900 pixels of the image were ignored; second,"
            "\"a, \"\"b\"\"\",25;50,100;28800,0.0035;0.9965,490;80,,,,,,,,,,,0.0000\n");
  EXPECT_EQ(row["classes"], 2);
  // The flags the run adds to the row, before the share of pixels in no class: of
  // the grid's, 0 of 28 900 here, 100 of the image's 400 with its own figures.
  nlohmann::json flagged = row;
  flagged["flags"] = {"dominant_class", "resampled"};
  const std::string plain = csvRow(row);
  EXPECT_EQ(csvRow(flagged),
            plain.substr(0, plain.size() - 8) + "dominant_class;resampled,0.0000\n");
  ImageFigures figures;
  figures.classPixels = {100, 200};
  figures.counted = 400;
  figures.unclassified = 100;
  const nlohmann::json own = okRow("b.png", "b", 20, 20, result, &figures);
  EXPECT_EQ(own["unclassified"], 0.25);
  result.unclassified = 289;
  EXPECT_EQ(okRow("c.png", "c", 170, 170, result)["unclassified"], 0.01);
  EXPECT_EQ(row["messages"].size(), 2u);
}

TEST(Summary, ListsKeepOneFieldPerElement) {
  // A level without objects has no median area, wherever it comes in the list: the
  // columns stay aligned with object_levels.
  struct Case {
    nlohmann::json medians;
    const char* field;
  };
  const Case cases[] = {
      {{nullptr, 188.5}, ";188.5000"},
      {{188.5, nullptr}, "188.5000;"},
      {{nullptr, nullptr, nullptr}, ";;"},
      {{12.0, nullptr, 7.25}, "12.0000;;7.2500"},
      {nlohmann::json::array(), ""},
  };
  for (const Case& c : cases) {
    nlohmann::json row = errorRow("a.png", std::nullopt, std::nullopt, "m");
    row["median_areas"] = c.medians;
    // The record holds no quoted field: its 23 fields are split at the commas.
    std::vector<std::string> fields(1);
    for (const char ch : csvRow(row)) {
      if (ch == ',') fields.emplace_back();
      else if (ch != '\n') fields.back() += ch;
    }
    ASSERT_EQ(fields.size(), 23u);
    EXPECT_EQ(fields[16], c.field) << c.medians.dump();
  }
}

// The columns of the header, in order.
std::vector<std::string> columns() {
  std::vector<std::string> names(1);
  for (const char c : csvHeader()) {
    if (c == ',') names.emplace_back();
    else if (c != '\n') names.back() += c;
  }
  return names;
}

TEST(Summary, TheManualPageAndTheDocsListEveryColumn) {
  // The manual's FILES section, its roff escapes of "_" and fonts left out; the
  // document's list of the columns of summary.csv.
  const std::string page = histseg::testing::readFile(HISTSEG_SOURCE_DIR "/man/histseg-batch.1");
  const std::size_t from = page.find(".SH FILES"), to = page.find(".SH EXIT STATUS");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string files = page.substr(from, to - from);
  const std::string doc = histseg::testing::readFile(HISTSEG_SOURCE_DIR "/docs/batch.md");
  const std::size_t listed = doc.find("columns `input, status,");
  ASSERT_NE(listed, std::string::npos);
  const std::string docColumns = doc.substr(listed, doc.find('`', listed + 9) - listed);
  for (const std::string& column : columns()) {
    EXPECT_NE(files.find(column), std::string::npos) << "man page FILES lacks " << column;
    EXPECT_NE(docColumns.find(column), std::string::npos) << "docs/batch.md lacks " << column;
  }
}

TEST(Summary, ErrorRowLeavesTheFiguresEmpty) {
  const nlohmann::json known = errorRow("x.png", 4000, 3000, "too big");
  EXPECT_EQ(csvRow(known), "x.png,error,4000,3000,,,too big,,,,,,,,,,,,,,,,\n");
  EXPECT_EQ(known["flags"], nlohmann::json::array());
  const nlohmann::json unknown = errorRow("y.png", std::nullopt, std::nullopt, "bad, very");
  EXPECT_EQ(csvRow(unknown), "y.png,error,,,,,\"bad, very\",,,,,,,,,,,,,,,,\n");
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
      // Control characters, which would split a line or command a terminal.
      {"a\nb\r.png", "a\\x0Ab\\x0D.png"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
      {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
      {"\xc2\x9b" "2J\xc2\x85", "\\xC2\\x9B2J\\xC2\\x85"},  // C1: CSI, NEL
      {"\xc2\xa0", "\xc2\xa0"},                        // U+00A0 is no control: kept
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
  EXPECT_EQ(escapeBytes("a\n", 4), "a");
}

}  // namespace
}  // namespace histseg::batch
