// The result as JSON: floats, mark lists, and the sample's document against the trace
// and the levelled image of the same run.
#include "json/result_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "histseg/histseg.hpp"
#include "support/temp_dir.hpp"

namespace histseg::json {
namespace {

using nlohmann::json;

// Keeps the normal output and drops errors and pauses. Text is appended, so it does not matter in
// how many pieces the trace arrives.
class KeepTrace final : public Console {
 public:
  void write(const char* text, std::size_t length) override { out.append(text, length); }
  void pause() override {}
  void error(const char*, std::size_t) override {}
  std::string out;
};

TEST(ResultJson, FloatsAreWrittenShortAndReadBackExactly) {
  // Widening 0.1f to double and printing that would give 0.10000000149011612; the short form has
  // just the digits a float needs.
  EXPECT_EQ(floatToJson(0.1f).dump(), "0.1");
  EXPECT_EQ(floatToJson(1.5f).dump(), "1.5");
  EXPECT_EQ(floatToJson(-2.0f).dump(), "-2.0");
  EXPECT_EQ(floatToJson(3.4028235e38f).dump(), "3.4028235e+38");
  // JSON has no form for NaN or infinity, so both become null.
  EXPECT_TRUE(floatToJson(std::numeric_limits<float>::quiet_NaN()).is_null());
  EXPECT_TRUE(floatToJson(std::numeric_limits<float>::infinity()).is_null());
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach all exponents, subnormals and both signs, which values drawn
    // evenly from a range would hardly do.
    const std::uint32_t b = bits(random);
    float f;
    std::memcpy(&f, &b, sizeof f);
    // Non-finite patterns come out as null, which get<float> cannot convert.
    if (!std::isfinite(f)) continue;
    const float back = json::parse(floatToJson(f).dump()).get<float>();
    // The bytes are compared because == would accept 0.0 for -0.0.
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << b;
  }
}

TEST(ResultJson, MarksListTheMarkedLevels) {
  // Levels 0 and 255 are the two ends of the scale; levels with a zero cell are left out of the
  // list.
  Marks marks{};
  marks[0] = 1;
  marks[17] = 2;
  marks[255] = 1;
  EXPECT_EQ(marksToJson(marks).dump(),
            R"([{"level":0,"mark":1},{"level":17,"mark":2},{"level":255,"mark":1}])");
  EXPECT_EQ(marksToJson(Marks{}).dump(), "[]");
}

// The marks of the trace's listings ("Intrval gauss: MARK in LEVEL ;"), one group per
// listing: screening, fit, widening.
std::vector<json> listingsOf(const std::string& trace) {
  static const std::regex kLine(R"(\n Intrval gauss: (\d+) in (\d+) ;)");
  std::vector<json> groups;
  // No match position equals npos, so the first match always opens a group and back() never meets
  // an empty vector.
  std::size_t lastEnd = std::string::npos;
  for (std::sregex_iterator it(trace.begin(), trace.end(), kLine), end; it != end; ++it) {
    const auto at = static_cast<std::size_t>(it->position());
    // The pattern starts with the line break and ends at the semicolon, so lines of one listing
    // touch: if a match ends at 500, the next starts at 500. Other text in between moves the start
    // and opens a new group.
    if (at != lastEnd) groups.push_back(json::array());
    // The trace prints the mark before the level, so capture 2 is the level and capture 1 the
    // mark.
    groups.back().push_back({{"level", std::stoi((*it)[2])}, {"mark", std::stoi((*it)[1])}});
    lastEnd = at + static_cast<std::size_t>(it->length());
  }
  return groups;
}

TEST(ResultJson, SampleDocumentAgreesWithItsTraceAndLevelledImage) {
  const std::string text = histseg::testing::readFile(HISTSEG_SAMPLE_IMAGE);
  ASSERT_FALSE(text.empty());
  Analyser analyser;
  Result result;
  KeepTrace trace;
  analyser.analyseText(text, "blood_cells.txt", result, &trace);
  const json doc = resultToJson(result);

  const std::vector<json> listings = listingsOf(trace.out);
  // This has to stop the test, since the lines below index three groups.
  ASSERT_EQ(listings.size(), 3u);
  EXPECT_EQ(doc["marks"]["screen"], listings[0]);
  EXPECT_EQ(doc["marks"]["fit"], listings[1]);
  EXPECT_EQ(doc["marks"]["widen"], listings[2]);

  // Every class's pixels, counted in the levelled image.
  ASSERT_FALSE(doc["classes"].empty());
  long classified = 0;
  // Starting at 0 makes the first class begin at gray 1, as gray 0 belongs to no class.
  int previousLast = 0;
  for (const json& c : doc["classes"]) {
    const int level = c["level"];
    long count = 0;
    for (const auto& row : result.levelled) {
      for (const auto v : row) count += v == level;
    }
    EXPECT_EQ(c["pixels"], count) << "level " << level;
    // Each class must begin right after the one before it, so the classes leave no gap and no
    // overlap; the check after the loop makes the last one end at 255.
    EXPECT_EQ(c["first_gray"], previousLast + 1);
    previousLast = c["last_gray"];
    classified += count;
  }
  EXPECT_EQ(previousLast, 255);
  EXPECT_EQ(doc["unclassified"], kPixelCount - classified);

  // The raw histogram counts every pixel; the fit entries carry the peak fields
  // exactly when peaked.
  long counted = 0;
  for (const json& v : doc["histogram"]["raw"]) counted += v.get<long>();
  EXPECT_EQ(counted, kPixelCount);
  EXPECT_EQ(doc["histogram"]["smoothed"].size(), 256u);
  ASSERT_FALSE(doc["fits"].empty());
  for (const json& f : doc["fits"]) {
    EXPECT_EQ(f.contains("width"), f["peaked"].get<bool>());
  }
  EXPECT_EQ(doc["scan_windows"].size(), 14u);
  EXPECT_EQ(doc["fit_table"]["errors_min"].size(), 20u);
  EXPECT_EQ(doc["completed"], true);
  EXPECT_EQ(doc["status"], 0);
  EXPECT_EQ(doc["read"]["stored"], kPixelCount);
}

}  // namespace
}  // namespace histseg::json
