// The tiled run against the whole map: the same objects, ids, labels and counts on
// scenes whose objects cross tile edges and corners, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "objects/objects.hpp"
#include "objects/tiled.hpp"
#include "scenes.hpp"

namespace histseg::objects {
namespace {

// A smear: bright background (gray about 200), dark cells (about 60) with a rim
// (about 120), white cells as rings with a nucleus, touching pairs, and noise that
// leaves specks of the rim's class over the background.
struct Smear {
  std::size_t width, height;
  std::vector<std::uint8_t> gray;
  std::array<std::int32_t, 256> levels{};

  Smear(std::size_t w, std::size_t h, unsigned seed) : width(w), height(h), gray(w * h, 200) {
    std::mt19937 rng(seed);
    // Cells on a jittered lattice, so that clumps stay smaller than the overlaps.
    std::uniform_int_distribution<long> jitter(-4, 4), radius(4, 8);
    int i = 0;
    for (long gy = 5; gy < static_cast<long>(h) + 5; gy += 36) {
      for (long gx = 5; gx < static_cast<long>(w) + 5; gx += 36, ++i) {
      const long cx = gx + jitter(rng), cy = gy + jitter(rng), r = radius(rng);
      disc(cx, cy, r + 1, 120);
      disc(cx, cy, r, 60);
      if (i % 5 == 0) disc(cx + r + 1, cy, r, 60);             // a touching pair
      if (i % 7 == 0) disc(cx, cy, r - 2, 200), disc(cx, cy, 2, 60);  // a ring with a nucleus
      }
    }
    std::uniform_int_distribution<int> noise(0, 99);
    for (std::uint8_t& g : gray) {
      if (noise(rng) < 8) g = 120;
    }
    for (int g = 0; g < 256; ++g) levels[static_cast<std::size_t>(g)] = g < 90 ? 25 : g < 160 ? 50 : 75;
  }
  void disc(long cx, long cy, long r, std::uint8_t g) {
    for (long y = cy - r; y <= cy + r; ++y) {
      for (long x = cx - r; x <= cx + r; ++x) {
        if (x < 0 || y < 0 || x >= static_cast<long>(width) || y >= static_cast<long>(height)) continue;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) gray[static_cast<std::size_t>(y) * width + x] = g;
      }
    }
  }
};

TileSource sourceOf(const Smear& s, std::size_t* reads = nullptr) {
  TileSource source;
  source.width = s.width;
  source.height = s.height;
  source.grayLevels = s.levels.data();
  source.withGray = true;
  source.read = [&s, reads](const Window& w, std::vector<std::uint8_t>& samples, std::vector<std::uint8_t>&,
                            std::vector<std::uint16_t>&) {
    if (reads != nullptr) ++*reads;
    samples.resize(w.width * w.height);
    for (std::size_t y = 0; y < w.height; ++y) {
      std::copy_n(s.gray.begin() + static_cast<std::ptrdiff_t>((w.y + y) * s.width + w.x), w.width,
                  samples.begin() + static_cast<std::ptrdiff_t>(y * w.width));
    }
  };
  return source;
}

// A drawn class map (levels under 256) as 8-bit samples that are the levels.
TileSource sourceOf(const testing::Scene& s) {
  TileSource source;
  source.width = s.width;
  source.height = s.height;
  source.read = [&s](const Window& w, std::vector<std::uint8_t>& samples,
                     std::vector<std::uint8_t>&, std::vector<std::uint16_t>&) {
    samples.resize(w.width * w.height);
    for (std::size_t y = 0; y < w.height; ++y) {
      for (std::size_t x = 0; x < w.width; ++x) {
        samples[y * w.width + x] = static_cast<std::uint8_t>(s.map[(w.y + y) * s.width + w.x + x]);
      }
    }
  };
  return source;
}

Objects tiledRun(const TileSource& source, const Options& options, const TileLayout& layout) {
  std::vector<std::uint32_t> labels;
  std::size_t next = 0;
  Objects found = findObjectsTiled(source, options, layout,
                                   [&](std::size_t y, std::size_t rows, const std::uint32_t* l) {
                                     EXPECT_EQ(y, next);
                                     next = y + rows;
                                     labels.insert(labels.end(), l, l + rows * source.width);
                                   });
  EXPECT_EQ(next, source.height);
  found.labels = std::move(labels);
  return found;
}

Objects tiled(const Smear& s, const Options& options, const TileLayout& layout) {
  return tiledRun(sourceOf(s), options, layout);
}

Objects whole(const Smear& s, const Options& options) {
  const Gray8View gray{s.gray.data(), s.width, s.height, 0};
  return findObjects(levelledGrayView(s.gray.data(), s.levels.data(), s.width, s.height), options, &gray);
}

void expectSame(const Objects& a, const Objects& b) {
  EXPECT_EQ(a.choice, b.choice);
  EXPECT_EQ(a.background, b.background);
  EXPECT_EQ(a.backgroundLevels, b.backgroundLevels);
  EXPECT_EQ(a.levels, b.levels);
  EXPECT_EQ(a.speckLevels, b.speckLevels);
  EXPECT_EQ(a.minArea, b.minArea);
  EXPECT_EQ(a.splitHeight, b.splitHeight);
  EXPECT_EQ(a.droppedSmall, b.droppedSmall);
  EXPECT_EQ(a.droppedSpecks, b.droppedSpecks);
  EXPECT_EQ(a.droppedBorder, b.droppedBorder);
  ASSERT_EQ(a.objects.size(), b.objects.size());
  // The whole table, every figure to the bytes it is written with.
  EXPECT_EQ(objectsCsv(a), objectsCsv(b));
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    EXPECT_EQ(a.objects[i].centroidX, b.objects[i].centroidX) << i;
    EXPECT_EQ(a.objects[i].perimeter, b.objects[i].perimeter) << i;
  }
  EXPECT_TRUE(a.labels == b.labels);
}

struct Case {
  const char* name;
  Options options;
  TileLayout layout;
};

Options with(void (*set)(Options&)) {
  Options o;
  set(o);
  return o;
}

TEST(TiledObjects, EqualTheWholeMapRun) {
  const std::vector<Case> cases = {
      {"auto", {}, {80, 64}},
      {"auto split", with([](Options& o) { o.split = true; }), {80, 64}},
      {"auto split, tiles of the overlap", with([](Options& o) { o.split = true; }), {64, 64}},
      {"drop border", with([](Options& o) { o.dropBorder = true; }), {70, 64}},
      {"keep holes", with([](Options& o) { o.keepHoles = true; }), {80, 64}},
      {"listed apart", with([](Options& o) { o.levels = {25, 50}; }), {80, 64}},
      {"listed joined, split",
       with([](Options& o) { o.levels = {25, 50}, o.join = true, o.split = true, o.minDistance = 3; }),
       {80, 64}},
      {"min area given", with([](Options& o) { o.minArea = 3, o.pixelSize = 0.5; }), {80, 64}},
      {"one tile", with([](Options& o) { o.split = true; }), {1024, 64}},
  };
  for (const unsigned seed : {1u, 2u, 3u}) {
    const Smear s(300, 230, seed);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      const Objects a = whole(s, c.options);
      ASSERT_GT(a.objects.size(), 20u);
      expectSame(tiled(s, c.options, c.layout), a);
    }
  }
}

// Objects centred on a tile corner and across the edges, with a brighter side
// (fluorescence) so that the side is chosen the other way.
TEST(TiledObjects, ObjectsOnCornersAndEdges) {
  Smear s(256, 256, 9);
  std::fill(s.gray.begin(), s.gray.end(), 200);
  for (long c : {64L, 128L, 192L}) {
    for (long d : {64L, 128L, 192L}) s.disc(c, d, 9, 60), s.disc(c, d + 32, 6, 60), s.disc(c + 32, d, 5, 60);
  }
  s.disc(0, 0, 8, 60), s.disc(255, 255, 8, 60);  // in the image's corners
  for (int g = 0; g < 256; ++g) s.levels[static_cast<std::size_t>(g)] = g < 90 ? 75 : 25;  // cells bright
  Options o;
  o.split = true;
  const Objects a = whole(s, o);
  EXPECT_EQ(a.choice, "brighter");
  EXPECT_EQ(a.objects.size(), 29u);
  expectSame(tiled(s, o, {64, 24}), a);
}

TEST(TiledObjects, RefusesRegionsPastTheOverlap) {
  Smear s(200, 200, 4);
  std::fill(s.gray.begin(), s.gray.end(), 200);
  for (std::size_t y = 20; y < 60; ++y) std::fill_n(s.gray.begin() + y * 200 + 10, 150, 60);  // 150 px wide
  try {
    tiled(s, {}, {64, 32});
    FAIL() << "a region wider than the overlap was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("overlap of 32 pixels"), std::string::npos) << e.what();
  }
  // With an overlap that holds it, it is one object.
  EXPECT_EQ(tiled(s, {}, {160, 160}).objects.size(), 1u);
}

TEST(TiledObjects, RefusesBadLayouts) {
  const Smear s(40, 40, 5);
  for (const TileLayout layout : {TileLayout{8, 4}, TileLayout{32, 2}, TileLayout{32, 33}}) {
    EXPECT_THROW(tiled(s, {}, layout), std::invalid_argument);
  }
}

TEST(TiledObjects, EmptyAndUnchosenMaps) {
  Smear s(70, 50, 6);
  std::fill(s.gray.begin(), s.gray.end(), 200);
  const Objects none = tiled(s, {}, {32, 16});
  EXPECT_TRUE(none.objects.empty());
  EXPECT_EQ(none.labels, std::vector<std::uint32_t>(70 * 50, 0));
  Options listed;
  listed.levels = {25};
  EXPECT_THROW(tiled(s, listed, {32, 16}), std::invalid_argument);  // no pixel has it, as untiled
}

// The picture of a tiled run, from the labels gathered as the rows pass, is the whole
// run's: at the image's own size and scaled (both sides, and a short side rounded).
TEST(TiledObjects, PictureFromTheRowsEqualsTheWholeRunsPicture) {
  using Size = std::pair<std::size_t, std::size_t>;
  for (const Size& size : {Size{300, 230}, Size{2100, 300}, Size{700, 1500}}) {
    const std::size_t w = size.first, h = size.second;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Smear s(w, h, 4);
    Options o;
    o.split = true;
    const Gray8View gray{s.gray.data(), w, h, 0};
    const OutlinePicture expected = outlinePicture(whole(s, o), gray, 1024);
    PictureSamples samples = pictureSamples(w, h, 1024);
    const Objects found = findObjectsTiled(
        sourceOf(s), o, {96, 64},
        [&](std::size_t y, std::size_t rows, const std::uint32_t* l) {
          samples.take(y, rows, w, l);
        });
    const OutlinePicture got = outlinePicture(found, samples, gray);
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.gray == expected.gray);
    EXPECT_TRUE(got.outline == expected.outline);
    const auto outlined = [](std::int32_t v) { return v != 0; };
    EXPECT_GT(std::count_if(got.outline.begin(), got.outline.end(), outlined), 100);
  }
}

// Under auto the whole map decides, whatever the tiles: the background spreads into
// the side (a shaded band along the top, a net of noise), or takes a whole side and
// leaves the other (a lumen across tissue, whose nuclei are the objects), and
// threads of noise are speck classes. The regions the background takes reach far
// past the overlap and are no refusal.
TEST(TiledObjects, AutoDecidesOnTheWholeMapAsTheUntiledRun) {
  struct SceneCase {
    const char* name;
    testing::Scene scene;
    std::vector<std::int32_t> background;
    std::size_t objects;
    std::int64_t specks;  // regions dropped as specks
    std::vector<TileLayout> layouts;
  };
  // Bands from edge to edge on either side of the background: both sides go, and
  // what is left is no class at all.
  testing::Scene bands(150, 100, 75);
  bands.rect(0, 0, 150, 30, 100).rect(0, 70, 150, 30, 50);
  // A U of 125 two pixels thick (no interior pixel: a speck class), its legs rising
  // into the first row of tiles, where the bottom that joins them is past the frame:
  // one region dropped as a speck, not two.
  testing::Scene u(100, 100, 75);
  u.rect(20, 2, 2, 39, 125).rect(30, 2, 2, 39, 125).rect(20, 39, 12, 2, 125);
  // Two regions of 10 pixels: a line from the left edge across half the width, and
  // a bar along the top edge that starts first in rows but not in the labelling's
  // order (2 x 2 blocks, two rows at a time). The line, labelled first, decides.
  testing::Scene tie(20, 10, 75);
  tie.rect(0, 1, 10, 1, 100).rect(13, 0, 5, 2, 100);
  // Objects up to 25 pixels wide; the noise's threads, dropped as specks, reach far
  // past overlaps of a few pixels.
  const std::vector<TileLayout> wide = {{32, 32}, {48, 30}, {64, 40}};
  const std::vector<TileLayout> narrow = {{16, 6}, {20, 10}, {32, 32}};
  const std::vector<SceneCase> scenes = {
      {"shaded coins", testing::shadedCoins(), {50, 75}, 15, 0, wide},
      {"dense noise", testing::noiseField(26, 115, 220), {25, 50}, 0, 0, narrow},
      {"sparse noise", testing::noiseField(30, 80, 200), {25, 50}, 0, 0, narrow},
      {"noise", testing::noiseField(40, 100, 200), {25, 50}, 0, 0, narrow},
      {"lumen across tissue", testing::lumenAcrossTissue(), {100}, 24, 0, wide},
      {"noisy glass across tissue", testing::noisyGlassAcrossTissue(), {100, 125}, 24, 0, wide},
      {"bands on both sides", bands, {50, 100}, 0, 0, wide},
      {"a U of threads", u, {}, 0, 1, narrow},
      {"a tie in area", tie, {100}, 0, 0, {{16, 4}, {16, 16}}},
  };
  for (const SceneCase& c : scenes) {
    for (const bool split : {false, true}) {
      Options o;
      o.split = split;
      const Objects expected = findObjects(c.scene.view(), o);
      ASSERT_EQ(expected.backgroundLevels, c.background) << c.name;
      ASSERT_EQ(expected.objects.size(), c.objects) << c.name;
      ASSERT_EQ(expected.droppedSpecks, c.specks) << c.name;
      for (const TileLayout& layout : c.layouts) {
        SCOPED_TRACE(std::string(c.name) + (split ? ", split" : "") + ", tiles of " +
                     std::to_string(layout.tile) + " + " + std::to_string(layout.overlap));
        expectSame(tiledRun(sourceOf(c.scene), o, layout), expected);
      }
    }
  }
}

// Tiled runs in threads of their own, as the batch's workers run them: each the
// result it has alone.
TEST(TiledObjects, RunsAtOnceInThreadsGiveTheirOwnResults) {
  std::vector<Smear> smears;
  std::vector<Options> options;
  for (unsigned k = 0; k < 6; ++k) {
    smears.emplace_back(200 + 20 * k, 180, k + 1);
    Options o;
    o.split = k % 2 == 0;
    o.keepHoles = k % 3 == 1;
    options.push_back(o);
  }
  std::vector<Objects> alone, together(smears.size());
  for (std::size_t k = 0; k < smears.size(); ++k) {
    alone.push_back(tiled(smears[k], options[k], {64, 48}));
  }
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < smears.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 2; ++round) together[k] = tiled(smears[k], options[k], {64, 48});
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < smears.size(); ++k) {
    ASSERT_GT(alone[k].objects.size(), 10u) << k;
    EXPECT_TRUE(together[k].labels == alone[k].labels) << k;
    EXPECT_EQ(objectsCsv(together[k]), objectsCsv(alone[k])) << k;
  }
}

}  // namespace
}  // namespace histseg::objects
