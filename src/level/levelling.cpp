#include "level/levelling.hpp"

#include "histseg/constants.hpp"

namespace histseg {

// A class ends at every closing level, so the level steps up just after each marked
// gray. Level 255 always closes the last class, but nothing lies above it.
std::array<std::int32_t, kLevels> classLevels(const Marks& Prags) {
  std::array<std::int32_t, kLevels> classOf{};
  std::int32_t col = kClassStep;
  for (int g = 1; g <= kMaxLevel; ++g) {
    classOf[static_cast<std::size_t>(g)] = col;
    if (Prags[static_cast<std::size_t>(g)] != kNoMark) col += kClassStep;
  }
  return classOf;
}

std::vector<LevelClass> levelClasses(const Marks& Prags, const Histogram& H) {
  std::vector<LevelClass> classes;
  std::size_t closing = 0;
  for (int g = 1; g <= kMaxLevel; ++g) closing += Prags[static_cast<std::size_t>(g)] != kNoMark || g == kMaxLevel ? 1 : 0;
  classes.reserve(closing);
  LevelClass current{1, 1, kClassStep, 0};
  for (int g = 1; g <= kMaxLevel; ++g) {
    current.pixels += H[static_cast<std::size_t>(g)];
    if (Prags[static_cast<std::size_t>(g)] != kNoMark || g == kMaxLevel) {
      current.lastGray = g;
      classes.push_back(current);
      current = LevelClass{g + 1, g + 1, current.level + kClassStep, 0};
    }
  }
  return classes;
}

// Class level per pixel of gray 1..255; other pixels of `matr_out` are untouched.
void nivelare(const Marks& Prags, const Image& matr, Image& matr_out) {
  const std::array<std::int32_t, kLevels> classOf = classLevels(Prags);
  for (int i = 0; i < kImageRows; ++i) {
    const ImageRow& in = matr[static_cast<std::size_t>(i)];
    ImageRow& out = matr_out[static_cast<std::size_t>(i)];
    for (int j = 0; j < kImageCols; ++j) {
      const std::int32_t g = in[static_cast<std::size_t>(j)];
      // Gray 0 and values outside the scale belong to no class: left as they were.
      if (g >= 1 && g <= kMaxLevel) out[static_cast<std::size_t>(j)] = classOf[static_cast<std::size_t>(g)];
    }
  }
}

}  // namespace histseg
