// The inputs of the golden runs. Each fixture is an input text for the data directory,
// built here from integers only (a fixed linear congruential generator, no floating
// point), so that the same bytes come out on every machine and compiler. The expected
// outputs of every fixture are committed in tests/golden/<name>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace histseg::golden {

inline constexpr int kPixels = 170 * 170;
inline constexpr int kRowLength = 170;
inline constexpr int kGrayLevels = 256;

// 32-bit linear congruential generator; the high bits are the usable ones.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

// Every gray level as often as `counts` says, then zeros up to the image size, shuffled
// into a fixed order.
inline std::vector<int> valuesOf(const std::vector<int>& counts, std::uint32_t seed) {
  std::vector<int> values;
  for (int level = 0; level < kGrayLevels; ++level) {
    values.insert(values.end(), static_cast<std::size_t>(counts[static_cast<std::size_t>(level)]),
                  level);
  }
  values.resize(kPixels, 0);
  Lcg lcg(seed);
  for (std::size_t i = values.size() - 1; i > 0; --i) {
    const std::size_t j = lcg.next() % (i + 1);
    std::swap(values[i], values[j]);
  }
  return values;
}

// `raw` scaled down so that it sums to at most the image size (the rest become zeros).
inline std::vector<int> scaled(const std::vector<long>& raw) {
  long total = 0;
  for (const long n : raw) total += n;
  std::vector<int> counts;
  for (const long n : raw) counts.push_back(static_cast<int>(n * kPixels / total));
  return counts;
}

// A parabolic bump: `height` at `centre`, falling to 0 at `reach` levels away.
inline long bump(int level, int centre, int reach, long height) {
  const long d = level - centre;
  const long r = reach;
  return d * d < r * r ? height * (r * r - d * d) / (r * r) : 0;
}

// Distance of `level` from the nearest level congruent to `phase` modulo `period`.
inline int periodicDistance(int level, int phase, int period) {
  const int t = ((level - phase) % period + period) % period;
  return t < period - t ? t : period - t;
}

inline std::string lines(const std::vector<int>& values, const char* end = "\n") {
  std::string text;
  for (const int v : values) text += std::to_string(v) + end;
  return text;
}

// Two well separated peaks on a low floor.
inline std::vector<int> twoPeaksValues() {
  std::vector<long> raw;
  for (int x = 0; x < kGrayLevels; ++x) {
    raw.push_back(4 + bump(x, 70, 18, 250) + bump(x, 180, 24, 320));
  }
  return valuesOf(scaled(raw), 7);
}

// Every pixel the same gray.
inline std::string constantImage() { return lines(std::vector<int>(kPixels, 128)); }

inline std::string twoPeaks() { return lines(twoPeaksValues()); }

// Only the first thousand values, the last without a line end: the rest of the
// image stays 0.
inline std::string shortImage() {
  std::vector<int> values = twoPeaksValues();
  values.resize(1000);
  std::string text = lines(values);
  text.pop_back();
  return text;
}

// 4000 values, among them words that are not plain numbers (more than the reader
// names one by one) and values outside 0..255.
inline std::string badWords() {
  static const char* const kWords[] = {
      "12x", "abc", "+", "-", "7-", "3.5", "0x1F", "1e3", "--4", "+-3", "x12", "12,5",
      "\x01", "\xc3\xa9", "300x", "-12y", "\x7f\x35", "99999999999x", "5+5", "#7", "(9)",
      "=3", "8%", "_1", "0.0",
      // Plain numbers outside 0..255, and well-formed spellings of values inside it.
      "-1", "256", "300", "-300", "1000", "99999999999", "-2147483649", "2147483648",
      "+255", "-0", "007", "+0"};
  std::vector<int> values = twoPeaksValues();
  values.resize(4000);
  std::string text;
  std::size_t next = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k % 97 == 13 && next < std::size(kWords)) {
      text += kWords[next++];
    } else {
      text += std::to_string(values[k]);
    }
    text += '\n';
  }
  return text;
}

// Three peaks, rows of 170 values separated by blanks (a tab before every tenth),
// CRLF line ends, and three rows more than the image holds.
inline std::string crlfSurplus() {
  std::vector<long> raw;
  for (int x = 0; x < kGrayLevels; ++x) {
    raw.push_back(2 + bump(x, 40, 15, 200) + bump(x, 120, 20, 150) + bump(x, 215, 12, 260));
  }
  std::vector<int> values = valuesOf(scaled(raw), 11);
  const std::vector<int> extra(values.begin(), values.begin() + 3 * kRowLength);
  values.insert(values.end(), extra.begin(), extra.end());
  std::string text;
  for (std::size_t k = 0; k < values.size(); ++k) {
    text += std::to_string(values[k]);
    if ((k + 1) % kRowLength == 0) {
      text += "\r\n";
    } else {
      text += (k + 1) % 10 == 0 ? "\t" : " ";
    }
  }
  return text;
}

// A triangular wave of period 18 over the whole gray scale: no scan window is flat,
// and every screened sub-interval peaks in its centre.
inline std::string noFlatWindow() {
  std::vector<long> raw;
  for (int x = 0; x < kGrayLevels; ++x) raw.push_back(10 + 25L * (9 - periodicDistance(x, 10, 18)));
  return lines(valuesOf(scaled(raw), 3));
}

// Two combs of period 18 (levels 11 and 2 modulo 18, the second 70 % as strong):
// after the smoothing both the long and the short intervals between the screening
// marks peak, so more intervals are fitted than the fit table holds.
inline std::string manyFits() {
  std::vector<long> raw;
  for (int x = 0; x < kGrayLevels; ++x) {
    raw.push_back((x % 18 == 11 ? 1000 : 0) + (x % 18 == 2 ? 700 : 0));
  }
  return lines(valuesOf(scaled(raw), 5));
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Fixture {
  const char* name;
  // The input text; `samplePath` is the bundled sample image.
  std::string (*input)(const std::string& samplePath);
};

inline std::ostream& operator<<(std::ostream& os, const Fixture& f) { return os << f.name; }

inline const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"sample", [](const std::string& sample) { return readWholeFile(sample); }},
      {"constant", [](const std::string&) { return constantImage(); }},
      {"two_peaks", [](const std::string&) { return twoPeaks(); }},
      {"short", [](const std::string&) { return shortImage(); }},
      {"bad_words", [](const std::string&) { return badWords(); }},
      {"crlf_surplus", [](const std::string&) { return crlfSurplus(); }},
      {"no_flat_window", [](const std::string&) { return noFlatWindow(); }},
      {"many_fits", [](const std::string&) { return manyFits(); }},
  };
  return all;
}

}  // namespace histseg::golden
