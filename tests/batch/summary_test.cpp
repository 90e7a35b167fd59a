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
  const SummaryRow row = okRow("dir/a, \"b\".txt", "a, \"b\"", 170, 170, result);
  EXPECT_EQ(csvHeader(),
            "input,status,width,height,classes,limits,message,folder,levels,pixels,shares,widths,"
            "mask_pixels,window,object_levels,object_counts,median_areas,object_choice,"
            "dropped_small,dropped_specks,dropped_border,flags,unclassified,channel\n");
  // 100 / 28 900 = 0.00346 -> 0.0035; 28 800 / 28 900 = 0.99654 -> 0.9965.
  EXPECT_EQ(csvRow(row),
            "\"dir/a, \"\"b\"\".txt\",ok,170,170,2,59;255,"
            "a.txt: 3 values past the 28900 pixels of the image were ignored; second,"
            "\"a, \"\"b\"\"\",25;50,100;28800,0.0035;0.9965,490;80,,,,,,,,,,,0.0000,\n");
  EXPECT_EQ(row.classes, 2u);
  // The flags the run adds to the row, before the share of pixels in no class: of
  // the grid's, 0 of 28 900 here, 100 of the image's 400 with its own figures.
  SummaryRow flagged = row;
  flagged.flags = {"dominant_class", "resampled"};
  const std::string plain = csvRow(row);
  EXPECT_EQ(csvRow(flagged),
            plain.substr(0, plain.size() - 9) + "dominant_class;resampled,0.0000,\n");
  ImageFigures figures;
  figures.classPixels = {100, 200};
  figures.counted = 400;
  figures.unclassified = 100;
  const SummaryRow own = okRow("b.png", "b", 20, 20, result, &figures);
  EXPECT_EQ(toJson(own)["unclassified"], 0.25);
  result.unclassified = 289;
  EXPECT_EQ(toJson(okRow("c.png", "c", 170, 170, result))["unclassified"], 0.01);
  EXPECT_EQ(row.messages.size(), 2u);
}

TEST(Summary, ListsKeepOneFieldPerElement) {
  // A level without objects has no median area, wherever it comes in the list: the
  // columns stay aligned with object_levels.
  struct Case {
    std::vector<std::optional<double>> medians;
    const char* field;
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {{none, 188.5}, ";188.5000"},
      {{188.5, none}, "188.5000;"},
      {{none, none, none}, ";;"},
      {{12.0, none, 7.25}, "12.0000;;7.2500"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SummaryRow row = errorRow("a.png", std::nullopt, std::nullopt, "m");
    row.objects.emplace().medianAreas = c.medians;
    // The record holds no quoted field: its 24 fields are split at the commas.
    std::vector<std::string> fields(1);
    for (const char ch : csvRow(row)) {
      if (ch == ',') fields.emplace_back();
      else if (ch != '\n') fields.back() += ch;
    }
    ASSERT_EQ(fields.size(), 24u);
    EXPECT_EQ(fields[16], c.field) << toJson(row).dump();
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
  const SummaryRow known = errorRow("x.png", 4000, 3000, "too big");
  EXPECT_EQ(csvRow(known), "x.png,error,4000,3000,,,too big,,,,,,,,,,,,,,,,,\n");
  EXPECT_EQ(known.flags, std::vector<std::string>());
  const SummaryRow unknown = errorRow("y.png", std::nullopt, std::nullopt, "bad, very");
  EXPECT_EQ(csvRow(unknown), "y.png,error,,,,,\"bad, very\",,,,,,,,,,,,,,,,,\n");
  EXPECT_EQ(jsonLine(unknown),
            "{\"channel\":null,\"classes\":null,\"flags\":[],\"folder\":null,\"height\":null,\"input\":\"y.png\","
            "\"levels\":[],\"limits\":[],\"mask_pixels\":null,\"message\":\"bad, very\","
            "\"messages\":[\"bad, very\"],\"pixels\":[],\"shares\":[],\"status\":\"error\","
            "\"unclassified\":null,\"width\":null,\"widths\":[],\"window\":null}\n");
}

TEST(Summary, BytesThatAreNotUtf8AreEscapedTheSameInBothFiles) {
  // Two names that differ only in a byte that is not UTF-8 stay apart, and the bytes
  // come back from either file.
  const SummaryRow a = errorRow("bad\xff.png", std::nullopt, std::nullopt, "x");
  const SummaryRow b = errorRow("bad\xfe.png", std::nullopt, std::nullopt, "x");
  EXPECT_EQ(nlohmann::json::parse(jsonLine(a))["input"], "bad\\xFF.png");
  EXPECT_EQ(nlohmann::json::parse(jsonLine(b))["input"], "bad\\xFE.png");
  EXPECT_EQ(csvRow(a).substr(0, 11), "bad\\xFF.png");
  EXPECT_EQ(unescapeBytes(nlohmann::json::parse(jsonLine(a))["input"]), "bad\xff.png");
}

// Rows of every shape a summary holds, each with its CSV record worked out by hand.
struct RowCase {
  const char* what;
  SummaryRow row;
  const char* csv;
};

std::vector<RowCase> rowCases() {
  Result result;
  result.classes = {{1, 99, 50, 14450}, {100, 255, 200, 14450}};
  result.fits.resize(1);
  result.fits[0].peaked = true;
  result.fits[0].width = 12;
  ImageFigures figures;
  figures.classPixels = {3, 1};
  figures.counted = 5;
  figures.unclassified = 1;
  figures.maskPixels = 5;
  figures.window = "16:4000";
  std::vector<RowCase> cases;
  cases.push_back({"grid", okRow("g.txt", "g", 170, 170, result),
                   "g.txt,ok,170,170,2,99;255,,g,50;200,14450;14450,0.5000;0.5000,12,,,,,,,,,,,"
                   "0.0000,\n"});
  SummaryRow own = okRow("o.png", "o", 4, 3, result, &figures);
  own.flags = {"dominant_class"};
  // A level without objects first and last: the nulls inside the list stay in place.
  own.objects = ObjectCounts{{50, 100, 200}, {0, 4, 0}, {std::nullopt, 2.5, std::nullopt}, 4,
                             "darker", 7, 0, 2};
  cases.push_back({"own figures, objects", own,
                   "o.png,ok,4,3,2,99;255,,o,50;200,3;1,0.6000;0.2000,12,5,16:4000,50;100;200,"
                   "0;4;0,;2.5000;,darker,7,0,2,dominant_class,0.2000,\n"});
  SummaryRow empty = okRow("e.txt", "e", 170, 170, Result{});
  empty.flags.emplace();
  empty.objects = ObjectCounts{};
  cases.push_back({"empty lists", empty, "e.txt,ok,170,170,0,,,e,,,,,,,,,,,,,,,0.0000,\n"});
  cases.push_back({"error, size unknown",
                   errorRow("bad\xff\n.png", std::nullopt, std::nullopt, "cannot \"open\""),
                   "bad\\xFF\\x0A.png,error,,,,,\"cannot \"\"open\"\"\",,,,,,,,,,,,,,,,,\n"});
  cases.push_back({"error, size known", errorRow("big.png", 9000, 8000, "too big; a, b"),
                   "big.png,error,9000,8000,,,\"too big; a, b\",,,,,,,,,,,,,,,,,\n"});
  // As read from a file: control characters in the name, which the batch escapes
  // but a row of another writer may hold; quoted in the CSV, escaped in the JSON.
  SummaryRow raw = errorRow("x", std::nullopt, std::nullopt, "m");
  raw.input = "tab\tbell\x07line\r\n";
  cases.push_back({"control characters", raw, "\"tab\tbell\x07line\r\n\",error,,,,,m,,,,,,,,,,,,,,,,,\n"});
  SummaryRow stained = okRow("h.png", "h", 4, 3, result, &figures);
  stained.channel = "od:0.65,0.7,0.29";
  cases.push_back({"a channel", stained,
                   "h.png,ok,4,3,2,99;255,,h,50;200,3;1,0.6000;0.2000,12,5,16:4000,,,,,,,,,0.2000,"
                   "\"od:0.65,0.7,0.29\"\n"});
  // Objects of a version before the choice and the drops were recorded.
  SummaryRow before = okRow("b.png", "b", 4, 3, result, &figures);
  ObjectCounts& figuresBefore = before.objects.emplace();
  figuresBefore.levels = {50};
  figuresBefore.counts = {1};
  figuresBefore.medianAreas = {3.0};
  figuresBefore.total = 1;
  cases.push_back({"objects of an older version", before,
                   "b.png,ok,4,3,2,99;255,,b,50;200,3;1,0.6000;0.2000,12,5,16:4000,50,1,3.0000,"
                   ",,,,,0.2000,\n"});
  // A row of a version before masks, windows, flags and the unclassified share, with
  // a key of a later one: what it lacks stays absent, what it adds stays.
  SummaryRow older = okRow("old.txt", "old", 170, 170, result);
  older.maskPixels.reset();
  older.window.reset();
  older.unclassified.reset();
  older.channel.reset();
  older.others = {{"later", {1, nullptr}}};
  cases.push_back({"older and later versions", older,
                   "old.txt,ok,170,170,2,99;255,,old,50;200,14450;14450,0.5000;0.5000,12,,,,,,,,,,,"
                   ",\n"});
  return cases;
}

TEST(Summary, RowsRoundTripThroughJsonAndCsv) {
  for (const RowCase& c : rowCases()) {
    const nlohmann::json value = toJson(c.row);
    EXPECT_EQ(fromJson(value), c.row) << c.what;
    // The line read back and written again is the same bytes: what merge and a
    // folder's manifest rely on.
    const std::string line = jsonLine(c.row);
    const std::optional<SummaryRow> read = fromJson(nlohmann::json::parse(line));
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, c.row) << c.what;
    EXPECT_EQ(jsonLine(*read), line) << c.what;
    EXPECT_EQ(csvRow(c.row), c.csv) << c.what;
    EXPECT_EQ(csvRow(*read), c.csv) << c.what;
  }
}

TEST(Summary, KeysOfTheRowAsWritten) {
  const std::vector<RowCase> cases = rowCases();
  const nlohmann::json own = toJson(cases[1].row);
  EXPECT_EQ(own["mask_pixels"], 5);
  EXPECT_EQ(own["window"], "16:4000");
  EXPECT_EQ(own["median_areas"], nlohmann::json::parse("[null,2.5,null]"));
  EXPECT_EQ(own["objects"], 4);
  EXPECT_EQ(own["object_choice"], "darker");
  EXPECT_EQ(own["dropped_small"], 7);
  const nlohmann::json before = toJson(cases[cases.size() - 2].row);
  EXPECT_EQ(before["objects"], 1);
  for (const char* absent : {"object_choice", "dropped_small", "dropped_specks", "dropped_border"}) {
    EXPECT_FALSE(before.contains(absent)) << absent;
  }
  const nlohmann::json older = toJson(cases.back().row);
  for (const char* absent : {"mask_pixels", "window", "flags", "unclassified", "channel", "objects",
                             "object_levels", "object_counts", "median_areas"}) {
    EXPECT_FALSE(older.contains(absent)) << absent;
  }
  EXPECT_EQ(older["later"], nlohmann::json::parse("[1,null]"));
  // Without --objects, a row has none of the object keys; an error row none either.
  EXPECT_FALSE(toJson(cases[0].row).contains("objects"));
  EXPECT_FALSE(toJson(cases[3].row).contains("object_levels"));
}

TEST(Summary, WhatIsNoSummaryRowIsRefused) {
  const nlohmann::json good = toJson(rowCases()[1].row);
  struct Case {
    const char* what;
    nlohmann::json value;
  };
  const auto with = [&](const char* key, nlohmann::json v) {
    nlohmann::json out = good;
    if (v.is_discarded()) {
      out.erase(key);
    } else {
      out[key] = std::move(v);
    }
    return out;
  };
  const nlohmann::json gone = nlohmann::json::value_t::discarded;
  nlohmann::json countsAlone = toJson(rowCases()[0].row);
  countsAlone["object_counts"] = {1};
  const Case cases[] = {
      {"an array", nlohmann::json::array({good})},
      {"a string", "input"},
      {"no input", with("input", gone)},
      {"no status", with("status", gone)},
      {"no limits", with("limits", gone)},
      {"input a number", with("input", 3)},
      {"a null limit", with("limits", {99, nullptr})},
      {"a negative pixel count", with("pixels", {-3, 1})},
      {"a width that is not whole", with("width", 4.5)},
      {"a share that is text", with("shares", {"0.6", 0.2})},
      {"flags null", with("flags", nullptr)},
      {"a median that is text", with("median_areas", {nullptr, "2.5", nullptr})},
      {"objects without their total", with("objects", gone)},
      {"object counts without the rest", countsAlone},
  };
  for (const Case& c : cases) EXPECT_FALSE(fromJson(c.value)) << c.what;
  EXPECT_TRUE(fromJson(good));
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
