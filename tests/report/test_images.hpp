// Input images for the report's tests, written as the reader expects them.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "histseg/constants.hpp"
#include "support/temp_dir.hpp"

namespace histseg::testing {

// One value per line, as the sample image is written.
inline std::string imageText(const std::vector<int>& values) {
  std::string text;
  for (const int v : values) text += std::to_string(v) + "\n";
  return text;
}

// A full image whose histogram is a low floor with two bells, at levels 70 and 180:
// two peaks that the analysis fits and widens. Pixels are laid out level by level.
inline std::vector<int> twoPeakValues() {
  std::vector<double> weight(kLevels);
  double sum = 0;
  for (int g = 0; g < kLevels; ++g) {
    const double a = g - 70.0;
    const double b = g - 180.0;
    weight[static_cast<std::size_t>(g)] =
        4.0 + 300.0 * std::exp(-a * a / 150.0) + 200.0 * std::exp(-b * b / 400.0);
    sum += weight[static_cast<std::size_t>(g)];
  }
  std::vector<int> values;
  for (int g = 0; g < kLevels; ++g) {
    const int count = static_cast<int>(weight[static_cast<std::size_t>(g)] * kPixelCount / sum);
    values.insert(values.end(), static_cast<std::size_t>(count), g);
  }
  while (static_cast<int>(values.size()) < kPixelCount) values.push_back(70);
  return values;
}

inline std::string sampleImageText() { return readFile(HISTSEG_SAMPLE_IMAGE); }

}  // namespace histseg::testing
