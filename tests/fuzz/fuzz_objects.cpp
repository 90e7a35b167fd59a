// Fuzz target: the objects of arbitrary class maps. The input draws a map of random
// shapes and size and the options; the objects are checked against the map and the
// label image: every labelled pixel in exactly one object, the areas summing to the
// labelled pixels, each box holding its object's pixels and touching them on all
// four sides, ids in raster order of the first pixels, nothing labelled that is no
// object's, and (holes kept) nothing labelled outside the chosen classes.
//
// Input layout (missing bytes read as 0):
//   byte 0     width - 1 (0..63); byte 1 height - 1 (0..63)
//   byte 2     bit 0 join, bit 1 split, bit 2 keep holes, bit 3 drop border,
//              bits 4-5 the choice (auto, darker, brighter, listed 25 and 50),
//              bits 6-7 the sample type (uint8, uint16, int32, uint8 padded)
//   byte 3     min-area: 0 from the data, else byte - 1
//   then       shapes of 4 bytes: kind (disc or rectangle) and level, x, y, size;
//              or, when byte 2's bit 7 and 6 are both set, raw levels a pixel each
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "objects/objects.hpp"


namespace ob = histseg::objects;

namespace {

struct Map {
  std::size_t width, height;
  std::vector<std::int32_t> levels;
};

Map draw(const std::uint8_t* data, std::size_t size, bool raw) {
  std::size_t pos = 4;
  const auto byte = [&] { return pos < size ? data[pos++] : std::uint8_t{0}; };
  Map m{static_cast<std::size_t>(size > 0 ? data[0] % 64 + 1 : 1),
        static_cast<std::size_t>(size > 1 ? data[1] % 64 + 1 : 1), {}};
  m.levels.assign(m.width * m.height, 100);
  if (raw) {
    for (std::int32_t& v : m.levels) v = 25 * (byte() % 6);
    return m;
  }
  while (pos + 4 <= size) {
    const std::uint8_t kind = byte();
    const long x = byte() % m.width, y = byte() % m.height, s = byte() % 24;
    const std::int32_t level = 25 * ((kind >> 1) % 6);
    for (long yy = y - s; yy <= y + s; ++yy) {
      for (long xx = x - s; xx <= x + s; ++xx) {
        if (xx < 0 || yy < 0 || xx >= static_cast<long>(m.width) || yy >= static_cast<long>(m.height)) continue;
        if ((kind & 1) == 0 && (xx - x) * (xx - x) + (yy - y) * (yy - y) > s * s) continue;
        m.levels[static_cast<std::size_t>(yy) * m.width + static_cast<std::size_t>(xx)] = level;
      }
    }
  }
  return m;
}

ob::Objects find(const Map& m, int type, const ob::Options& options, const ob::Gray8View* gray,
                 std::vector<std::uint8_t>& u8, std::vector<std::uint16_t>& u16) {
  switch (type) {
    case 1:
      u16.assign(m.levels.begin(), m.levels.end());
      return ob::findObjects(ob::classMapView(u16.data(), m.width, m.height), options, gray);
    case 2:
      return ob::findObjects(ob::classMapView(m.levels.data(), m.width, m.height), options, gray);
    default: {
      const std::size_t stride = m.width + (type == 3 ? 3 : 0);
      u8.assign(stride * m.height, 255);
      for (std::size_t y = 0; y < m.height; ++y) {
        for (std::size_t x = 0; x < m.width; ++x) {
          u8[y * stride + x] = static_cast<std::uint8_t>(m.levels[y * m.width + x]);
        }
      }
      return ob::findObjects(ob::classMapView(u8.data(), m.width, m.height, stride), options, gray);
    }
  }
}

void check(const Map& m, const ob::Options& options, const ob::Objects& found) {
  const std::size_t n = found.objects.size();
  HISTSEG_FUZZ_CHECK(found.labels.size() == m.width * m.height, "%zu labels", found.labels.size());
  std::vector<std::int64_t> area(n + 1, 0);
  std::vector<long> x0(n + 1, 1 << 30), y0(n + 1, 1 << 30), x1(n + 1, -1), y1(n + 1, -1);
  std::vector<std::int64_t> first(n + 1, -1);
  std::int64_t labelled = 0;
  for (std::size_t i = 0; i < found.labels.size(); ++i) {
    const std::uint32_t id = found.labels[i];
    HISTSEG_FUZZ_CHECK(id <= n, "label %u of %zu objects at %zu", id, n, i);
    if (id == 0) continue;
    ++labelled;
    const long x = static_cast<long>(i % m.width), y = static_cast<long>(i / m.width);
    if (first[id] < 0) first[id] = static_cast<std::int64_t>(i);
    ++area[id];
    x0[id] = std::min(x0[id], x), x1[id] = std::max(x1[id], x);
    y0[id] = std::min(y0[id], y), y1[id] = std::max(y1[id], y);
    if (options.keepHoles) {
      const std::int32_t level = m.levels[i];
      HISTSEG_FUZZ_CHECK(std::find(found.levels.begin(), found.levels.end(), level) != found.levels.end() ||
                        std::find(found.speckLevels.begin(), found.speckLevels.end(), level) !=
                            found.speckLevels.end(),
                    "pixel %zu of level %d labelled with its holes kept", i, level);
    }
  }
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const ob::Object& o = found.objects[k];
    const std::size_t id = k + 1;
    HISTSEG_FUZZ_CHECK(o.id == id, "object %zu has id %u", id, o.id);
    HISTSEG_FUZZ_CHECK(o.area == area[id] && o.area > 0, "object %zu: area %lld, %lld pixels", id,
                  static_cast<long long>(o.area), static_cast<long long>(area[id]));
    HISTSEG_FUZZ_CHECK(o.area >= found.minArea, "object %zu under the minimum area", id);
    HISTSEG_FUZZ_CHECK(o.bboxX == x0[id] && o.bboxY == y0[id] && o.bboxX + o.bboxWidth - 1 == x1[id] &&
                      o.bboxY + o.bboxHeight - 1 == y1[id],
                  "object %zu: its box does not hold its pixels", id);
    HISTSEG_FUZZ_CHECK(k == 0 || first[id - 1] < first[id], "ids out of raster order at %zu", id);
    HISTSEG_FUZZ_CHECK(o.perimeter > 0 && o.circularity > 0, "object %zu: perimeter %g", id, o.perimeter);
    HISTSEG_FUZZ_CHECK(std::find(found.levels.begin(), found.levels.end(), o.level) != found.levels.end(),
                  "object %zu of level %d, not chosen", id, o.level);
    HISTSEG_FUZZ_CHECK(!options.dropBorder || !o.border, "border object %zu kept", id);
    sum += o.area;
  }
  HISTSEG_FUZZ_CHECK(sum == labelled, "areas sum to %lld, %lld pixels labelled", static_cast<long long>(sum),
                static_cast<long long>(labelled));
  std::int64_t perClass = 0;
  for (const ob::ClassCount& c : found.classes) perClass += c.count;
  HISTSEG_FUZZ_CHECK(perClass == static_cast<std::int64_t>(n), "the classes count %lld of %zu objects",
                static_cast<long long>(perClass), n);
}

// Maps no shape input reaches by chance: empty, one pixel, full of one level.
void edgeMaps() {
  ob::Options o;
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 3}, {5, 0}}) {
    const ob::Objects none = ob::findObjects(ob::classMapView(static_cast<const std::uint8_t*>(nullptr), w, h), o);
    HISTSEG_FUZZ_CHECK(none.objects.empty() && none.labels.empty(), "an empty map has objects");
  }
  for (const std::uint8_t level : {std::uint8_t{0}, std::uint8_t{25}}) {
    const std::vector<std::uint8_t> one = {level};
    ob::Options listed;
    if (level != 0) listed.levels = {level};
    const ob::Objects found = ob::findObjects(ob::classMapView(one.data(), 1, 1), listed);
    check(Map{1, 1, {level}}, listed, found);
    const std::vector<std::uint8_t> full(40 * 30, level);
    listed.split = true;
    Map m{40, 30, std::vector<std::int32_t>(full.begin(), full.end())};
    check(m, listed, ob::findObjects(ob::classMapView(full.data(), 40, 30), listed));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (ob::runInCallingThreads(), edgeMaps(), true);
  (void)once;
  const std::uint8_t flags = size > 2 ? data[2] : 0;
  const bool raw = (flags & 0xC0) == 0xC0;
  const Map m = draw(data, size, raw);
  ob::Options options;
  options.join = (flags & 1) != 0;
  options.split = (flags & 2) != 0;
  options.keepHoles = (flags & 4) != 0;
  options.dropBorder = (flags & 8) != 0;
  const int choice = (flags >> 4) & 3;
  options.side = choice == 1 ? ob::Side::Darker : choice == 2 ? ob::Side::Brighter : ob::Side::Auto;
  if (choice == 3) {
    // The two lowest levels the map holds (listed levels must be present).
    std::vector<std::int32_t> present;
    for (const std::int32_t level : m.levels) {
      if (level != 0 && std::find(present.begin(), present.end(), level) == present.end()) {
        present.push_back(level);
      }
    }
    std::sort(present.begin(), present.end());
    present.resize(std::min<std::size_t>(present.size(), 2));
    options.levels = present;
  }
  const std::uint8_t minArea = size > 3 ? data[3] : 0;
  if (minArea != 0) options.minArea = minArea - 1;
  std::vector<std::uint8_t> gray(m.width * m.height);
  for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<std::uint8_t>(i * 37 + m.levels[i]);
  const ob::Gray8View g{gray.data(), m.width, m.height, 0};
  std::vector<std::uint8_t> u8;
  std::vector<std::uint16_t> u16;
  const int type = raw ? 0 : (flags >> 6) & 3;
  try {
    const ob::Objects found = find(m, type, options, &g, u8, u16);
    check(m, options, found);
  } catch (const std::invalid_argument& e) {
    // Only a listed level the map lacks is refused, and it was checked for above.
    HISTSEG_FUZZ_CHECK(false, "refused: %s", e.what());
  }
  return 0;
}
