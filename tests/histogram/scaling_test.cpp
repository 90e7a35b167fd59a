// The counts of an image of any size scaled to the 28 900 pixels of the analysis, the
// gray of samples wider than 8 bits, and the analysis from given counts.
#include "histogram/scaling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "histseg/histseg.hpp"
#include "histseg/result_fields.hpp"
#include "support/capture_console.hpp"

namespace histseg {
namespace {

// Levels not listed stay 0; a level listed twice keeps its last count.
WideCounts countsOf(std::initializer_list<std::pair<int, std::uint64_t>> levels) {
  WideCounts c{};
  for (const auto& [g, n] : levels) c[static_cast<std::size_t>(g)] = n;
  return c;
}

// Each level gets the floor of count * 28900 / total, and the units still missing go to the
// largest remainders. The whole histogram is compared, so a unit given to an unlisted level fails
// as well.
TEST(Scaling, HandWorkedCases) {
  struct Case {
    const char* what;
    WideCounts counts;
    std::vector<std::pair<int, std::int32_t>> expected;  // every other level 0
  };
  const Case cases[] = {
      {"one level of a huge image", countsOf({{255, 400000000}}), {{255, 28900}}},
      {"two halves", countsOf({{10, 1}, {20, 1}}), {{10, 14450}, {20, 14450}}},
      // 28 900 / 3 = 9633.33 each: 28 899 given by the floors, the last unit to the
      // lowest of three equal remainders.
      {"a tie goes to the lower gray", countsOf({{7, 5}, {90, 5}, {200, 5}}),
       {{7, 9634}, {90, 9633}, {200, 9633}}},
      // 9633.33 and 19266.67: the unit goes to the larger remainder.
      {"the larger remainder first", countsOf({{1, 1}, {2, 2}}), {{1, 9633}, {2, 19267}}},
      // Of 100 000 pixels, 1 at gray 3 is 0.289 of a unit and 33 333 are 9633.237:
      // the floors give 28 899, and the unit left goes to gray 3, whose remainder
      // (0.289) is the largest.
      {"a count below one unit", countsOf({{3, 1}, {100, 33333}, {150, 33333}, {200, 33333}}),
       {{3, 1}, {100, 9633}, {150, 9633}, {200, 9633}}},
  };
  for (const Case& c : cases) {
    Histogram scaled{};
    ASSERT_TRUE(scaleCounts(c.counts, scaled)) << c.what;
    Histogram expected{};
    for (const auto& [g, n] : c.expected) expected[static_cast<std::size_t>(g)] = n;
    EXPECT_EQ(scaled, expected) << c.what;
    EXPECT_EQ(std::accumulate(scaled.begin(), scaled.end(), 0), kPixelCount) << c.what;
  }
}

// 100 levels of 289 already make 28900, so each share is exact and no remainder is left to hand
// out.
TEST(Scaling, CountsOfTheRightSumStayAndBadSumsAreRefused) {
  WideCounts counts{};
  for (int g = 0; g < kLevels; ++g) counts[static_cast<std::size_t>(g)] = g < 100 ? 289 : 0;
  Histogram scaled{};
  ASSERT_TRUE(scaleCounts(counts, scaled));
  for (int g = 0; g < kLevels; ++g) EXPECT_EQ(scaled[static_cast<std::size_t>(g)], g < 100 ? 289 : 0);
  EXPECT_FALSE(scaleCounts(WideCounts{}, scaled));                        // nothing counted
  // 2^60 * 28900 does not fit in 64 bits, so the shares could not be computed exactly in that
  // width.
  EXPECT_FALSE(scaleCounts(countsOf({{1, std::uint64_t{1} << 60}}), scaled));  // past the exact range
  // Adding 5 to the largest 64-bit value wraps to 4, which would pass for a small valid total if
  // the overflow went unnoticed.
  EXPECT_FALSE(scaleCounts(countsOf({{1, ~std::uint64_t{0}}, {2, 5}}), scaled));  // the sum overflows
}

// The rule spelt out: floors first, then one unit to each level in turn along the
// levels sorted by remainder, larger first, the lower gray first among equals.
Histogram plainScaled(const WideCounts& counts) {
  const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
  Histogram scaled{};
  std::vector<std::pair<std::uint64_t, int>> remainders;  // (remainder, gray)
  std::int32_t given = 0;
  for (int g = 0; g < kLevels; ++g) {
    const std::uint64_t share = counts[g] * kPixelCount;  // small counts only
    scaled[g] = static_cast<std::int32_t>(share / total);
    given += scaled[g];
    remainders.emplace_back(share % total, g);
  }
  std::sort(remainders.begin(), remainders.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (int k = 0; given + k < kPixelCount; ++k) ++scaled[remainders[k].second];
  return scaled;
}

TEST(Scaling, RandomCountsAlwaysSumExactly) {
  std::uint64_t state = 12345;
  for (int round = 0; round < 600; ++round) {
    WideCounts counts{};
    // Small counts (many equal remainders, most of the units given by remainder),
    // sparse ones, and counts of a large image.
    const std::uint64_t range = round % 3 == 0 ? 7 : round % 3 == 1 ? 2 : 5000000;
    for (auto& c : counts) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = (state >> 33) % range;
    }
    if (std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}) == 0) counts[9] = 1;
    Histogram scaled{};
    ASSERT_TRUE(scaleCounts(counts, scaled));
    EXPECT_EQ(std::accumulate(scaled.begin(), scaled.end(), 0), kPixelCount);
    ASSERT_EQ(scaled, plainScaled(counts)) << "round " << round;
    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    for (int g = 0; g < kLevels; ++g) {
      // Within one unit of the exact share, never below its floor.
      const double exact = static_cast<double>(counts[g]) * kPixelCount / static_cast<double>(total);
      EXPECT_GE(scaled[g], static_cast<std::int32_t>(exact)) << g;
      EXPECT_LE(scaled[g], static_cast<std::int32_t>(exact) + 1) << g;
    }
  }
}

TEST(SampleWindow, GraysOfWideSamples) {
  using K = SampleWindow::Kind;
  struct Case {
    SampleWindow window;
    std::uint32_t sample;
    int gray;
  };
  // 1 + round(254 (v - lo) / (hi - lo)): never gray 0, which is in no class.
  const Case cases[] = {
      {{K::Fixed, 1000, 3000}, 1000, 1},   {{K::Fixed, 1000, 3000}, 3000, 255},
      {{K::Fixed, 1000, 3000}, 0, 1},      {{K::Fixed, 1000, 3000}, 65535, 255},  // clamped
      {{K::Fixed, 1000, 3000}, 2000, 128}, // 1 + 127
      {{K::Fixed, 0, 2}, 1, 128},          // 1 + 127
      {{K::Fixed, 0, 508}, 1, 2},          // 1 + 0.5, the half rounds up
      {{K::Fixed, 0, 509}, 1, 1},          // 1 + 0.499
      {{K::Fixed, 0, 4095}, 2048, 128},    // 1 + 127.03
      {{K::HighByte, 0, 0}, 65535, 255},   {{K::HighByte, 0, 0}, 511, 1},
      {{K::HighByte, 0, 0}, 0, 1},         {{K::HighByte, 0, 0}, 512, 2},
      {{K::Auto, 700, 700}, 700, 128},     // one value: the middle gray
      {{K::Full, 700, 700}, 700, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowGray(c.sample, c.window), c.gray)
        << c.window.lo << ".." << c.window.hi << " " << c.sample;
  }
}

TEST(SampleWindow, TrimOfAnAutomaticWindow) {
  struct Case {
    std::uint64_t samples, trim;
  };
  // ceil(N / 10 000), at least one, at most (N - 1) / 2.
  const Case cases[] = {{0, 0},     {1, 0},     {2, 0},       {3, 1},      {10000, 1},
                        {10001, 2}, {28900, 3}, {1048576, 105}, {4194304, 420}};
  for (const Case& c : cases) EXPECT_EQ(windowTrim(c.samples), c.trim) << c.samples;
}

TEST(SampleWindow, ResolvedFromTheCountsOfTheSamples) {
  using K = SampleWindow::Kind;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;  // sample, count
    K kind;
    std::uint32_t lo, hi;
  };
  const Case cases[] = {
      // 20 001 samples: 3 at each end are left out under auto; 40 004 samples: 5.
      {"hot and dead pixels", {{0, 1}, {100, 10000}, {4000, 9999}, {65535, 1}}, K::Auto, 100,
       4000},
      {"the same, full", {{0, 1}, {100, 10000}, {4000, 9999}, {65535, 1}}, K::Full, 0, 65535},
      {"four extremes, four left out", {{5, 4}, {200, 30000}, {300, 10000}}, K::Auto, 200, 300},
      {"five of five, six of six: not", {{5, 6}, {200, 30000}, {300, 10000}}, K::Auto, 5, 300},
      {"one value", {{700, 50}}, K::Auto, 700, 700},
      {"two samples", {{10, 1}, {20, 1}}, K::Auto, 10, 20},
      {"three samples", {{10, 1}, {15, 1}, {20, 1}}, K::Auto, 15, 15},
  };
  for (const Case& c : cases) {
    auto samples = std::make_unique<std::array<std::uint64_t, 65536>>();
    for (const auto& [v, n] : c.counts) (*samples)[v] = n;
    SampleWindow window{c.kind, 0, 0};
    ASSERT_TRUE(resolveWindow(*samples, window)) << c.what;
    EXPECT_EQ(window.lo, c.lo) << c.what;
    EXPECT_EQ(window.hi, c.hi) << c.what;
    // Read only up to the largest sample counted, the same window.
    const std::size_t used = static_cast<std::size_t>(c.counts.back().first) + 1;
    SampleWindow shorter{c.kind, 0, 0};
    ASSERT_TRUE(resolveWindow(samples->data(), used, shorter)) << c.what;
    EXPECT_EQ(shorter.lo, c.lo) << c.what;
    EXPECT_EQ(shorter.hi, c.hi) << c.what;
  }
  SampleWindow fixed{K::Fixed, 3, 9};
  ASSERT_TRUE(resolveWindow(std::array<std::uint64_t, 65536>{}, fixed));
  EXPECT_EQ(fixed.lo, 3u);
  EXPECT_EQ(fixed.hi, 9u);
  SampleWindow full{K::Full, 0, 0};
  EXPECT_FALSE(resolveWindow(std::array<std::uint64_t, 65536>{}, full));
}

TEST(SampleWindow, AutoOnATwelveBitRampUsesEveryLevelButZero) {
  auto samples = std::make_unique<std::array<std::uint64_t, 65536>>();
  for (std::uint32_t v = 0; v < 4096; ++v) (*samples)[v] = 64;
  SampleWindow window;
  ASSERT_TRUE(resolveWindow(*samples, window));
  EXPECT_EQ(window.lo, 0u);  // 27 of 64 zeros left out: the rest are the lowest
  EXPECT_EQ(window.hi, 4095u);
  // One hot pixel moves nothing.
  (*samples)[65535] = 1;
  SampleWindow hot;
  ASSERT_TRUE(resolveWindow(*samples, hot));
  EXPECT_EQ(hot.lo, 0u);
  EXPECT_EQ(hot.hi, 4095u);
  SampleWindow full{SampleWindow::Kind::Full, 0, 0};
  ASSERT_TRUE(resolveWindow(*samples, full));
  EXPECT_EQ(full.hi, 65535u);
  std::array<bool, 256> used{};
  for (std::uint32_t v = 0; v < 4096; ++v) used[windowGray(v, window)] = true;
  EXPECT_FALSE(used[0]);
  for (int g = 1; g < 256; ++g) EXPECT_TRUE(used[static_cast<std::size_t>(g)]) << g;
  // The high byte of the same samples leaves most of the scale empty (0..511 give 1).
  SampleWindow high{SampleWindow::Kind::HighByte, 0, 0};
  std::array<bool, 256> usedHigh{};
  for (std::uint32_t v = 0; v < 4096; ++v) usedHigh[windowGray(v, high)] = true;
  EXPECT_EQ(std::count(usedHigh.begin(), usedHigh.end(), true), 15);
  EXPECT_FALSE(usedHigh[0]);
  EXPECT_FALSE(resolveWindow(std::array<std::uint64_t, 65536>{}, window));
}

// Binary mode hands over the line ends as they are in the file. A file that cannot be opened gives
// an empty string.
std::string sampleText() {
  std::ifstream in(HISTSEG_SAMPLE_IMAGE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image's own counts sum to 28900, so scaling leaves them alone and everything computed from
// the histogram must agree. Only the levelled image differs, because counts carry no pixel
// positions.
TEST(AnalyseCounts, A170By170ImagesOwnCountsGiveItsAnalysis) {
  Analyser analyser;
  auto fromImage = std::make_unique<Result>();
  auto fromCounts = std::make_unique<Result>();
  testing::CaptureConsole imageTrace, countsTrace;
  analyser.analyseText(sampleText(), "sample", *fromImage, &imageTrace);
  WideCounts counts{};
  for (int g = 0; g < kLevels; ++g) counts[g] = static_cast<std::uint64_t>(fromImage->raw[g]);
  ASSERT_TRUE(analyser.analyseCounts(counts, *fromCounts, &countsTrace));
  EXPECT_TRUE(fromCounts->completed);
  EXPECT_EQ(fromCounts->raw, fromImage->raw);
  EXPECT_EQ(fromCounts->smoothed, fromImage->smoothed);
  EXPECT_EQ(fromCounts->widenMarks, fromImage->widenMarks);
  ASSERT_EQ(fromCounts->classes.size(), fromImage->classes.size());
  for (std::size_t i = 0; i < fromImage->classes.size(); ++i) {
    EXPECT_EQ(fromCounts->classes[i].pixels, fromImage->classes[i].pixels) << i;
  }
  EXPECT_EQ(fromCounts->unclassified, fromImage->unclassified);
  EXPECT_EQ(fromCounts->levelled, Image{});  // no image to level
  // The trace from the histogram on is the tail of the whole one, echo left out.
  const std::string whole = imageTrace.out, tail = countsTrace.out;
  // rfind with position 0 tests for a prefix. The next assertion must also stop the test on
  // failure, since the unsigned size difference after it would wrap.
  ASSERT_EQ(tail.rfind("\nCalcularea histogramei initiale:\n", 0), 0u);
  ASSERT_GE(whole.size(), tail.size());
  EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);
  // Equal numbers of pauses mean that none falls in the reading part, which only the image run
  // goes through.
  EXPECT_EQ(countsTrace.pauses(), imageTrace.pauses());
  EXPECT_FALSE(analyser.analyseCounts(WideCounts{}, *fromCounts));
}

// Every field of a result as text, whole mark arrays included, for comparing two.
class Dump {
 public:
  template <class T>
  void value(const char* name, const T& x) {
    out_ << name << '=';
    write(x);
    out_ << '\n';
  }
  void index(const char* name, int i) { out_ << name << '=' << i << '\n'; }
  void marks(const char* name, const Marks& m) { value(name, m); }
  template <class R>
  void record(const char* name, const R& r) {
    out_ << name << " {\n";
    describe(*this, r);
    out_ << "}\n";
  }
  template <class R>
  void records(const char* name, const std::vector<R>& list) {
    out_ << name << '[' << list.size() << "]\n";
    for (const R& r : list) record(name, r);
  }
  template <class F>
  void group(const char* name, bool present, F&& fields) {
    out_ << name << (present ? " {\n" : " none\n");
    if (present) fields(*this), out_ << "}\n";
  }
  std::string text() const { return out_.str(); }

 private:
  template <class T>
  void write(const T& x) {
    if constexpr (requires { x.begin(); } && !std::is_same_v<T, std::string>) {
      for (const auto& e : x) out_ << e << ' ';
    } else {
      out_ << x;
    }
  }
  std::ostringstream out_;
};

std::string dump(const Result& r) {
  Dump d;
  describe(d, r);
  return d.text();
}

// One Result that takes an image's analysis, then a histogram's: it ends as a fresh
// Result given the histogram would, both images zero again (the run from counts
// clears only what is not zero already), or both as they were when left alone.
TEST(AnalyseCounts, AResultThatHeldAnImageEndsAsAFreshOne) {
  Analyser analyser;
  auto reused = std::make_unique<Result>();
  analyser.analyseText(sampleText(), "sample", *reused, nullptr);
  ASSERT_NE(reused->image, Image{});
  ASSERT_NE(reused->levelled, Image{});
  ASSERT_FALSE(reused->fits.empty());
  const WideCounts counts = countsOf({{30, 9000}, {31, 9500}, {32, 8000}, {120, 400},
                                      {200, 7000}, {201, 7600}, {202, 6900}});
  ASSERT_TRUE(analyser.analyseCounts(counts, *reused));
  auto fresh = std::make_unique<Result>();
  ASSERT_TRUE(Analyser().analyseCounts(counts, *fresh));
  EXPECT_EQ(dump(*reused), dump(*fresh));
  EXPECT_EQ(reused->image, Image{});
  EXPECT_EQ(reused->levelled, Image{});
  // Leaving the images: the same figures, the images as they were.
  auto kept = std::make_unique<Result>();
  analyser.analyseText(sampleText(), "sample", *kept, nullptr);
  const Image image = kept->image, levelled = kept->levelled;
  ASSERT_TRUE(analyser.analyseCountsLeavingImages(counts, *kept));
  EXPECT_EQ(dump(*kept), dump(*fresh));
  EXPECT_EQ(kept->image, image);
  EXPECT_EQ(kept->levelled, levelled);
  // And back: the image's analysis after a run from counts is the image's again.
  auto again = std::make_unique<Result>();
  analyser.analyseText(sampleText(), "sample", *again, nullptr);
  auto first = std::make_unique<Result>();
  Analyser().analyseText(sampleText(), "sample", *first, nullptr);
  EXPECT_EQ(dump(*again), dump(*first));
  EXPECT_EQ(again->levelled, first->levelled);
}

// A whole slide counts billions of pixels: counts past 2^31 and 2^32 (a 3.4 G pixel
// slide, and one of 7 * 10^11) scale to the 28 900 exactly, as the same counts of a
// small image do, with nothing wrapped around on the way.
TEST(AnalyseCounts, CountsOfBillionsOfPixelsScaleAsTheirSmallImage) {
  Analyser analyser;
  auto small = std::make_unique<Result>();
  analyser.analyseText(sampleText(), "sample", *small, nullptr);
  WideCounts counts{};
  for (int g = 0; g < kLevels; ++g) counts[g] = static_cast<std::uint64_t>(small->raw[g]);
  for (const std::uint64_t factor : {std::uint64_t{117649}, std::uint64_t{1} << 32, std::uint64_t{24000000}}) {
    WideCounts big{};
    for (int g = 0; g < kLevels; ++g) big[g] = counts[g] * factor;
    const std::uint64_t total = std::accumulate(big.begin(), big.end(), std::uint64_t{0});
    ASSERT_EQ(total, std::uint64_t{kPixelCount} * factor);
    ASSERT_GT(total, std::uint64_t{1} << 31);
    Histogram scaled{};
    ASSERT_TRUE(scaleCounts(big, scaled)) << factor;
    EXPECT_EQ(scaled, small->raw) << factor;
    auto fromBig = std::make_unique<Result>();
    ASSERT_TRUE(analyser.analyseCounts(big, *fromBig)) << factor;
    EXPECT_EQ(fromBig->widenMarks, small->widenMarks) << factor;
  }
  // One level holding more than 2^32 pixels beside one of a single pixel: still one
  // unit at most between the exact share and the scaled count.
  const WideCounts lopsided = countsOf({{40, (std::uint64_t{1} << 33) + 5}, {200, 1}});
  Histogram scaled{};
  ASSERT_TRUE(scaleCounts(lopsided, scaled));
  EXPECT_EQ(scaled[40], kPixelCount);
  EXPECT_EQ(scaled[200], 0);
}

}  // namespace
}  // namespace histseg

namespace histseg {
namespace {

// Blowing the image up 2 x 2 multiplies each count by 4, and the total becomes 340 * 340 = 4 *
// 28900. Scaling divides exactly by 4 again, so both views must lead to the marks of the original
// image.
TEST(AnalyseImage, AViewOfAnySizeByTheHistogramOfAllItsPixels) {
  Image image{};
  ReadSummary summary;
  std::vector<std::string> messages;
  readText(sampleText(), "sample", image, summary, messages);
  // The sample's 170 x 170 pixels, and the same blown up 2 x 2 in a padded buffer.
  std::vector<std::uint8_t> packed(kPixelCount), padded(340 * 400, 7);
  for (int y = 0; y < 170; ++y) {
    for (int x = 0; x < 170; ++x) {
      const auto g = static_cast<std::uint8_t>(image[y][x]);
      packed[static_cast<std::size_t>(y * 170 + x)] = g;
      // k / 2 picks the lower row and k % 2 the right column of the 2 x 2 block. For y = 1, x = 2,
      // k = 3 the index is 3 * 400 + 5 = 1205. The last 60 bytes of each row keep the filler 7, so
      // reading the padding would add to level 7.
      for (int k = 0; k < 4; ++k) padded[static_cast<std::size_t>((2 * y + k / 2) * 400 + 2 * x + k % 2)] = g;
    }
  }
  Analyser analyser;
  auto whole = std::make_unique<Result>(), plain = std::make_unique<Result>(), big = std::make_unique<Result>();
  analyser.analyse(image, *whole);
  SampleWindow window;
  std::string error;
  std::array<std::uint64_t, kLevels> counts{};
  // A stride of 0 stands for rows packed without gaps.
  ASSERT_TRUE(analyser.analyseImage(GrayView{packed.data(), 170, 170, 0, 8}, nullptr, window, *plain,
                                    &counts, error)) << error;
  EXPECT_EQ(plain->widenMarks, whole->widenMarks);
  EXPECT_EQ(plain->raw, whole->raw);
  ASSERT_TRUE(analyser.analyseImage(GrayView{padded.data(), 340, 340, 400, 8}, nullptr, window, *big,
                                    &counts, error)) << error;
  EXPECT_EQ(big->widenMarks, whole->widenMarks);
  // These are the counts before scaling. The array still held those of the first view, so the
  // exact total also shows that a call replaces them and does not add to them.
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}), 340u * 340u);

  // A mask that leaves all out, and views that cannot be read.
  std::vector<std::uint8_t> none(kPixelCount, 0);
  // A mask byte of 0 leaves its pixel out.
  const MaskView out{none.data(), 0};
  EXPECT_FALSE(analyser.analyseImage(GrayView{packed.data(), 170, 170, 0, 8}, &out, window, *big, nullptr, error));
  EXPECT_EQ(error, "no pixel inside the mask");
  struct Bad {
    GrayView view;
    const char* message;
  };
  // Each view breaks one rule. In the last, the buffer start plus one byte is an odd address,
  // which 16-bit samples cannot have.
  const Bad bad[] = {
      {{nullptr, 10, 10, 0, 8}, "an image needs data"},
      {{packed.data(), 0, 10, 0, 8}, "an image needs data"},
      {{packed.data(), 10, 10, 0, 12}, "samples of 12 bits"},
      {{packed.data(), 10, 10, 5, 8}, "a row stride shorter than a row"},
      {{packed.data() + 1, 10, 10, 0, 16}, "16-bit samples that are not aligned"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(analyser.analyseImage(b.view, nullptr, window, *big, nullptr, error)) << b.message;
    // Only the start of the message is compared, so its wording may go on after that.
    EXPECT_EQ(error.rfind(b.message, 0), 0u) << error;
  }
}

TEST(AnalyseImage, SixteenBitSamplesThroughTheWindow) {
  std::vector<std::uint16_t> ramp(256 * 64);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i % 4096);
  Analyser analyser;
  auto result = std::make_unique<Result>();
  std::string error;
  std::array<std::uint64_t, kLevels> counts{};
  SampleWindow window;  // auto
  ASSERT_TRUE(analyser.analyseImage(GrayView{ramp.data(), 256, 64, 0, 16}, nullptr, window, *result,
                                    &counts, error)) << error;
  EXPECT_EQ(window.lo, 0u);  // 2 of 4 zeros left out (16 384 samples: 2 at each end)
  EXPECT_EQ(window.hi, 4095u);
  EXPECT_EQ(counts[0], 0u);  // no sample lost to gray 0
  EXPECT_EQ(std::count(counts.begin() + 1, counts.end(), 0u), 0);  // every other level occupied
  EXPECT_EQ(result->unclassified, 0);
  SampleWindow high{SampleWindow::Kind::HighByte, 0, 0};
  ASSERT_TRUE(analyser.analyseImage(GrayView{ramp.data(), 256, 64, 0, 16}, nullptr, high, *result,
                                    &counts, error));
  EXPECT_EQ(std::count_if(counts.begin(), counts.end(), [](std::uint64_t n) { return n > 0; }), 15);
  EXPECT_EQ(counts[0], 0u);
}

}  // namespace
}  // namespace histseg
