// Fuzz target: the objects of arbitrary class maps found a tile at a time against the
// same map found whole. The input draws a map of random shapes (or raw pixels), the
// options and a tile layout within the documented bounds; the tiled run must give the
// whole run's objects.csv byte for byte, its labels, choice, levels, speck levels,
// minimum area, split height, dropped counts and the levels the background takes. It
// may refuse only where a region of the classes left to the objects (those of the
// whole run's levels and speck levels) has a box wider or taller than the overlap
// less 2 pixels (the regions checked are those of all these classes' pixels together,
// 8-connected: every region the run labels lies inside one), and must refuse
// whatever the whole run refuses.
//
// Input layout (missing bytes read as 0):
//   byte 0     width - 1 (0..159); byte 1 height - 1 (0..159)
//   byte 2     bit 0 join, bit 1 split, bit 2 keep holes, bit 3 drop border,
//              bits 4-5 the choice (auto, darker, brighter, listed: the two lowest),
//              bits 6-7 the source (grays under a level table, levels, levels with
//              a gray image of their own, grays with 16-bit samples)
//   byte 3     min-area: 0 from the data, else byte - 1
//   byte 4     tile - 16 (16..111); byte 5 the overlap: 4 + byte % (tile - 3)
//   byte 6     bit 0 raw pixels (a level a byte) instead of shapes; bit 1 min-distance 2;
//              bit 2 a band from edge to edge under the shapes, next to the background
//              on its brighter (bit 3 clear) or darker side, along the top (bit 4
//              clear) or the left edge, with a rim of the class beyond along the edge
//              (bit 5): a background the objects' side spreads into
//   then       shapes of 4 bytes: kind (disc or rectangle) and gray, x, y, size
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "objects/objects.hpp"
#include "objects/tiled.hpp"

namespace ob = histseg::objects;

namespace {

constexpr std::array<std::uint8_t, 6> kGrays = {20, 70, 120, 160, 200, 240};

struct Scene {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> gray;     // what the source reads as its samples
  std::vector<std::uint8_t> picture;  // the gray image of a levels source
  std::vector<std::uint16_t> wide;    // 16-bit samples
  std::array<std::int32_t, 256> levels{};
  int source = 0;

  std::int32_t levelAt(std::size_t i) const {
    return source == 1 || source == 2 ? gray[i] : levels[gray[i]];
  }
};

// A band across the map along its top or left edge, a quarter of the map deep, in
// the class next to the background's (gray 200) on one side; with a rim, its outer
// half in the class beyond on the darker side.
void band(Scene& s, std::uint8_t more, std::uint8_t near, std::uint8_t beyond) {
  const bool left = (more & 16) != 0;
  const std::size_t depth = (left ? s.width : s.height) / 4 + 1;
  for (std::size_t y = 0; y < s.height; ++y) {
    for (std::size_t x = 0; x < s.width; ++x) {
      const std::size_t d = left ? x : y;
      if (d < depth) s.gray[y * s.width + x] = (more & 32) != 0 && 2 * d < depth ? beyond : near;
    }
  }
}

Scene draw(histseg::fuzz::Bytes& in, std::size_t width, std::size_t height, std::uint8_t more,
           int source) {
  const bool raw = (more & 1) != 0;
  Scene s;
  s.width = width, s.height = height, s.source = source;
  // Grays map onto five levels; a levels source takes the levels themselves.
  for (int g = 0; g < 256; ++g) s.levels[static_cast<std::size_t>(g)] = 25 * (g / 52 + 1);
  const auto value = [&](std::uint8_t pick) {
    const std::uint8_t g = kGrays[pick % kGrays.size()];
    return source == 1 || source == 2 ? static_cast<std::uint8_t>(s.levels[g]) : g;
  };
  s.gray.assign(width * height, value(4));
  if ((more & 4) != 0) {
    const bool darker = (more & 8) != 0;
    band(s, more, darker ? value(2) : value(5), darker ? value(1) : value(5));
  }
  if (raw) {
    for (std::uint8_t& v : s.gray) v = value(in.byte());
  } else {
    for (int shape = 0; shape < 64; ++shape) {
      const std::uint8_t kind = in.byte();
      const long x = in.byte() % static_cast<long>(width),
                 y = in.byte() % static_cast<long>(height);
      const long r = in.byte() % 16;
      if (kind == 0 && x == 0 && y == 0) break;
      for (long yy = std::max(0L, y - r); yy <= std::min(static_cast<long>(height) - 1, y + r);
           ++yy) {
        for (long xx = std::max(0L, x - r); xx <= std::min(static_cast<long>(width) - 1, x + r);
             ++xx) {
          if ((kind & 1) == 0 && (xx - x) * (xx - x) + (yy - y) * (yy - y) > r * r) continue;
          s.gray[static_cast<std::size_t>(yy) * width + static_cast<std::size_t>(xx)] =
              value(kind >> 1);
        }
      }
    }
  }
  s.picture.resize(s.gray.size());
  s.wide.resize(s.gray.size());
  for (std::size_t i = 0; i < s.gray.size(); ++i) {
    s.picture[i] = static_cast<std::uint8_t>(i * 37 + s.gray[i]);
    s.wide[i] = static_cast<std::uint16_t>(s.gray[i] * 257 + i % 251);
  }
  return s;
}

ob::Objects whole(const Scene& s, const ob::Options& options) {
  const bool levels = s.source == 1 || s.source == 2;
  const ob::ClassMapView map =
      levels ? ob::classMapView(s.gray.data(), s.width, s.height)
             : ob::levelledGrayView(s.gray.data(), s.levels.data(), s.width, s.height);
  const ob::Gray8View gray{s.source == 2 ? s.picture.data() : s.gray.data(), s.width, s.height, 0};
  const ob::SampleView wide{s.wide.data(), s.width, s.height, 0};
  return ob::findObjects(map, options, s.source == 1 ? nullptr : &gray,
                         s.source == 3 ? &wide : nullptr);
}

ob::Objects tiled(const Scene& s, const ob::Options& options, const ob::TileLayout& layout) {
  ob::TileSource source;
  source.width = s.width;
  source.height = s.height;
  source.grayLevels = s.source == 1 || s.source == 2 ? nullptr : s.levels.data();
  source.withGray = s.source != 1;
  source.withSamples = s.source == 3;
  source.read = [&s](const ob::Window& w, std::vector<std::uint8_t>& samples,
                     std::vector<std::uint8_t>& gray, std::vector<std::uint16_t>& wide) {
    HISTSEG_FUZZ_CHECK(
        w.x + w.width <= s.width && w.y + w.height <= s.height && w.width > 0 && w.height > 0,
        "window %zu,%zu %zux%zu outside %zux%zu", w.x, w.y, w.width, w.height, s.width, s.height);
    samples.resize(w.width * w.height);
    if (s.source == 2) gray.resize(samples.size());
    if (s.source == 3) wide.resize(samples.size());
    for (std::size_t y = 0; y < w.height; ++y) {
      const std::size_t from = (w.y + y) * s.width + w.x, to = y * w.width;
      std::copy_n(s.gray.begin() + static_cast<std::ptrdiff_t>(from), w.width,
                  samples.begin() + static_cast<std::ptrdiff_t>(to));
      if (s.source == 2)
        std::copy_n(s.picture.begin() + static_cast<std::ptrdiff_t>(from), w.width,
                    gray.begin() + static_cast<std::ptrdiff_t>(to));
      if (s.source == 3)
        std::copy_n(s.wide.begin() + static_cast<std::ptrdiff_t>(from), w.width,
                    wide.begin() + static_cast<std::ptrdiff_t>(to));
    }
  };
  std::vector<std::uint32_t> labels;
  ob::Objects found = ob::findObjectsTiled(
      source, options, layout, [&](std::size_t y, std::size_t rows, const std::uint32_t* l) {
        HISTSEG_FUZZ_CHECK(y * s.width == labels.size(), "rows from %zu after %zu labels", y,
                           labels.size());
        labels.insert(labels.end(), l, l + rows * s.width);
      });
  HISTSEG_FUZZ_CHECK(labels.size() == s.width * s.height, "%zu labels handed over", labels.size());
  HISTSEG_FUZZ_CHECK(found.labels.empty(), "the tiled run kept %zu labels", found.labels.size());
  found.labels = std::move(labels);
  return found;
}

// The largest side of the box of an 8-connected region of pixels of `chosen` levels.
std::size_t largestBox(const Scene& s, const std::vector<std::int32_t>& chosen) {
  std::vector<std::uint8_t> in(s.gray.size()), seen(s.gray.size(), 0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = std::find(chosen.begin(), chosen.end(), s.levelAt(i)) != chosen.end() ? 1 : 0;
  }
  std::size_t largest = 0;
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < in.size(); ++start) {
    if (in[start] == 0 || seen[start] != 0) continue;
    std::size_t x0 = s.width, y0 = s.height, x1 = 0, y1 = 0;
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      const std::size_t x = i % s.width, y = i / s.width;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(s.height - 1, y + 1); ++yy) {
        for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(s.width - 1, x + 1); ++xx) {
          const std::size_t j = yy * s.width + xx;
          if (in[j] != 0 && seen[j] == 0) seen[j] = 1, stack.push_back(j);
        }
      }
    }
    largest = std::max({largest, x1 - x0 + 1, y1 - y0 + 1});
  }
  return largest;
}

void same(const ob::Objects& a, const ob::Objects& b) {
  HISTSEG_FUZZ_CHECK(a.choice == b.choice && a.background == b.background,
                     "choice %s/%d against %s/%d", a.choice.c_str(), a.background, b.choice.c_str(),
                     b.background);
  HISTSEG_FUZZ_CHECK(a.levels == b.levels && a.speckLevels == b.speckLevels,
                     "levels or speck levels differ");
  HISTSEG_FUZZ_CHECK(a.backgroundLevels == b.backgroundLevels, "background levels differ");
  HISTSEG_FUZZ_CHECK(a.minArea == b.minArea, "min area %lld against %lld",
                     static_cast<long long>(a.minArea), static_cast<long long>(b.minArea));
  HISTSEG_FUZZ_CHECK(a.splitHeight == b.splitHeight, "split height %g against %g", a.splitHeight,
                     b.splitHeight);
  HISTSEG_FUZZ_CHECK(
      a.droppedSmall == b.droppedSmall && a.droppedSpecks == b.droppedSpecks &&
          a.droppedBorder == b.droppedBorder,
      "dropped %lld/%lld/%lld against %lld/%lld/%lld", static_cast<long long>(a.droppedSmall),
      static_cast<long long>(a.droppedSpecks), static_cast<long long>(a.droppedBorder),
      static_cast<long long>(b.droppedSmall), static_cast<long long>(b.droppedSpecks),
      static_cast<long long>(b.droppedBorder));
  HISTSEG_FUZZ_CHECK(a.objects.size() == b.objects.size(), "%zu objects against %zu",
                     a.objects.size(), b.objects.size());
  const std::string ta = ob::objectsCsv(a), tb = ob::objectsCsv(b);
  HISTSEG_FUZZ_CHECK(ta == tb, "objects.csv differs:\n%s\nagainst\n%s", ta.c_str(), tb.c_str());
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    HISTSEG_FUZZ_CHECK(a.objects[i].centroidX == b.objects[i].centroidX &&
                           a.objects[i].centroidY == b.objects[i].centroidY &&
                           a.objects[i].perimeter == b.objects[i].perimeter,
                       "object %zu: centroid or perimeter differs in its last bits", i + 1);
  }
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    HISTSEG_FUZZ_CHECK(a.labels[i] == b.labels[i], "pixel (%zu, %zu): label %u against %u",
                       i % a.width, i / a.width, a.labels[i], b.labels[i]);
  }
}

ob::Options optionsOf(std::uint8_t flags, std::uint8_t minArea, std::uint8_t more, const Scene& s) {
  ob::Options o;
  o.join = (flags & 1) != 0;
  o.split = (flags & 2) != 0;
  o.keepHoles = (flags & 4) != 0;
  o.dropBorder = (flags & 8) != 0;
  const int choice = (flags >> 4) & 3;
  o.side = choice == 1 ? ob::Side::Darker : choice == 2 ? ob::Side::Brighter : ob::Side::Auto;
  if (choice == 3) {
    std::vector<std::int32_t> present;
    for (std::size_t i = 0; i < s.gray.size(); ++i) {
      const std::int32_t level = s.levelAt(i);
      if (level != 0 && std::find(present.begin(), present.end(), level) == present.end())
        present.push_back(level);
    }
    std::sort(present.begin(), present.end());
    present.resize(std::min<std::size_t>(present.size(), 2));
    o.levels = present;
  }
  if (minArea != 0) o.minArea = minArea - 1;
  if ((more & 2) != 0) o.minDistance = 2;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (ob::runInCallingThreads(), true);
  (void)once;
  histseg::fuzz::Bytes in(data, size);
  const std::size_t width = in.byte() % 160 + 1, height = in.byte() % 160 + 1;
  const std::uint8_t flags = in.byte(), minArea = in.byte();
  const std::size_t tile = 16 + in.byte() % 96;
  const std::size_t overlap = 4 + in.byte() % (tile - 3);
  const std::uint8_t more = in.byte();
  const Scene s = draw(in, width, height, more, (flags >> 6) & 3);
  const ob::Options options = optionsOf(flags, minArea, more, s);
  ob::Objects expected;
  try {
    expected = whole(s, options);
  } catch (const std::invalid_argument&) {
    bool refused = false;
    try {
      (void)tiled(s, options, {tile, overlap});
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    HISTSEG_FUZZ_CHECK(refused, "the whole run refused the map, the tiled run took it");
    return 0;
  }
  std::vector<std::int32_t> chosen = expected.levels;
  chosen.insert(chosen.end(), expected.speckLevels.begin(), expected.speckLevels.end());
  const std::size_t largest = largestBox(s, chosen);
  try {
    const ob::Objects found = tiled(s, options, {tile, overlap});
    same(found, expected);
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    HISTSEG_FUZZ_CHECK(what.find("reaches past the tiles' overlap") != std::string::npos,
                       "refused: %s", what.c_str());
    HISTSEG_FUZZ_CHECK(largest + 2 > overlap,
                       "refused with regions of at most %zu px in an overlap of %zu: %s", largest,
                       overlap, what.c_str());
  }
  return 0;
}
