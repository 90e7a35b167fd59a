// levelled.png as other readers see it: libvips (libpng) and PIL open every file
// writeLevelledPng writes, at 8 and 16 bits, small and large (several IDAT chunks),
// wide and tall, from memory and streamed from a file, and find in every pixel the
// level table applied by hand to the gray image.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imageio/gray_image.hpp"
#include "batch_support.hpp"
#include "histseg/constants.hpp"

namespace histseg::batch {
namespace {

using testing::kNoLimit;
using testing::makeImage;
using testing::pixelsOf;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using vips::VImage;

// Noise shaped like a bell, so that every class has pixels everywhere: about a
// megabyte of compressed data at 1500 x 1500.
int bellNoise(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(y * 65521 + x) * 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<int>(((h & 255) + ((h >> 8) & 255) + ((h >> 16) & 255) + (h >> 24)) / 4);
}

// Ten classes (levels 25 to 250, the most that stay 8-bit) and twelve (up to 300).
LevelTable classes(int count) {
  LevelTable table{};
  for (int g = 0; g < kLevels; ++g) {
    table[static_cast<std::size_t>(g)] = g == 0 ? 0 : 25 * (1 + (g * count - 1) / kLevels);
  }
  return table;
}

struct Chunk {
  std::string type;
  std::size_t size;
};

// The chunks of a PNG file, in order.
std::vector<Chunk> chunksOf(const std::string& png) {
  std::vector<Chunk> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    const std::size_t size = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
    out.push_back({png.substr(at + 4, 4), size});
    at += 12 + size;
  }
  return out;
}

// What PIL reads from `path`: "MODE WIDTH HEIGHT" and the pixel values; false when
// PIL cannot be run here.
bool readByPil(const TempDir& dir, const std::string& path, std::string& header,
               std::vector<std::uint32_t>& values) {
  const std::string raw = dir.file("pil.raw");
  const std::string script =
      "import sys, numpy\n"
      "from PIL import Image\n"
      "image = Image.open(sys.argv[1])\n"
      "image.load()\n"
      "a = numpy.asarray(image)\n"
      "print(image.mode, image.size[0], image.size[1])\n"
      "numpy.ascontiguousarray(a.astype('<u4')).tofile(sys.argv[2])\n";
  const auto run = runTool("/usr/bin/python3", {"-c", script, path, raw}, dir.path());
  if (run.status != 0 && run.err.find("No module named") != std::string::npos) return false;
  EXPECT_EQ(run.status, 0) << run.err;
  header = run.out.substr(0, run.out.find('\n'));
  const std::string bytes = readFile(raw);
  values.assign(bytes.size() / 4, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (int b = 3; b >= 0; --b) {
      values[i] = (values[i] << 8) | static_cast<unsigned char>(bytes[4 * i + static_cast<std::size_t>(b)]);
    }
  }
  return true;
}

TEST(LevelledPng, EveryReaderFindsTheLevelTableAppliedByHand) {
  struct Case {
    int width, height;
    std::function<int(int, int)> gray;
  };
  const std::vector<Case> cases = {
      {1, 1, [](int, int) { return 200; }},
      {17, 5, [](int x, int y) { return (x * 15 + y * 40) % 256; }},
      {1000, 3, [](int x, int y) { return (x + y * 80) % 256; }},
      {3, 1000, [](int x, int y) { return (y / 4 + x * 90) % 256; }},
      // Flat areas (runs of zeros after the filter) and noise; several IDAT chunks.
      {1500, 1500, [](int x, int y) { return x < 700 ? (y / 100) * 17 : bellNoise(x, y); }},
  };
  TempDir dir;
  bool pil = true;
  for (const Case& c : cases) {
    const VImage gray = makeImage<std::uint8_t>(c.width, c.height, 1, [&](int x, int y, int) {
      return c.gray(x, y);
    });
    gray.pngsave(dir.file("gray.png").c_str());
    for (const int count : {10, 12}) {
      const LevelTable table = classes(count);
      const bool wide = count > 10;
      const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               (wide ? "-16bit" : "-8bit");
      SCOPED_TRACE(name);
      std::vector<std::uint32_t> want;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          want.push_back(static_cast<std::uint32_t>(table[static_cast<std::size_t>(c.gray(x, y))]));
        }
      }
      // From memory, and streamed from the file: the same bytes.
      const std::string fromMemory = dir.file(name + ".png");
      const std::string streamed = dir.file(name + "-streamed.png");
      writeLevelledPng(decodedInMemory(gray), table, fromMemory);
      ImageHeader header;
      writeLevelledPng(grayOf(openImage(dir.file("gray.png"), kNoLimit, header)), table, streamed);
      const std::string png = readFile(fromMemory);
      EXPECT_TRUE(png == readFile(streamed)) << "the streamed file differs";

      const std::vector<Chunk> chunks = chunksOf(png);
      ASSERT_GE(chunks.size(), 3u);
      EXPECT_EQ(chunks.front().type, "IHDR");
      EXPECT_EQ(static_cast<int>(png[8 + 8 + 8]), wide ? 16 : 8);  // bit depth
      EXPECT_EQ(static_cast<int>(png[8 + 8 + 9]), 0);              // gray
      EXPECT_EQ(chunks.back().type, "IEND");
      EXPECT_EQ(chunks.back().size, 0u);
      std::size_t idat = 0;
      for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
        ++idat;
      }
      if (c.width == 1500 && wide) {
        EXPECT_GT(idat, 1u);
      }

      const VImage read = VImage::new_from_file(fromMemory.c_str());
      EXPECT_EQ(read.bands(), 1);
      EXPECT_EQ(read.format(), wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
      const std::vector<int> byVips = pixelsOf(read);
      EXPECT_TRUE(std::vector<std::uint32_t>(byVips.begin(), byVips.end()) == want)
          << "libvips reads other values";

      std::string pilHeader;
      std::vector<std::uint32_t> byPil;
      if (pil && readByPil(dir, fromMemory, pilHeader, byPil)) {
        // PIL opens 16-bit gray as its 32-bit integer mode "I".
        EXPECT_EQ(pilHeader, std::string(wide ? "I " : "L ") + std::to_string(c.width) + " " +
                                 std::to_string(c.height));
        EXPECT_TRUE(byPil == want) << "PIL reads other values";
      } else if (pil) {
        pil = false;
        ADD_FAILURE() << "PIL (python3-pil) is not installed for /usr/bin/python3";
      }
    }
  }
}

// Rows are levelled by the runs of the table, sixteen pixels at a time, or pixel by
// pixel when the table has too many runs: any table of 8-bit levels, rising,
// falling or random, gives the table's own level in every pixel, at any width.
TEST(LevelledPng, EveryTableOfEightBitLevelsIsAppliedAsItIs) {
  // A level for every gray with `changes` steps between neighbouring grays.
  const auto stepped = [](int changes, int first, int step) {
    LevelTable table{};
    for (int g = 0; g < kLevels; ++g) {
      table[static_cast<std::size_t>(g)] = first + step * (g * (changes + 1) / kLevels);
    }
    return table;
  };
  LevelTable random{};
  std::uint32_t h = 12345;
  for (std::int32_t& level : random) {
    h = h * 1103515245u + 12345u;
    level = static_cast<std::int32_t>((h >> 16) % 256);
  }
  const std::vector<std::pair<std::string, LevelTable>> tables = {
      {"one level", stepped(0, 50, 0)},
      {"gray 0 apart", classes(1)},
      {"falling levels", stepped(9, 250, -25)},
      {"32 steps", stepped(32, 3, 7)},
      {"33 steps", stepped(33, 3, 7)},
      {"random", random},
  };
  TempDir dir;
  const std::vector<std::pair<int, int>> sizes = {{15, 4}, {16, 2}, {1001, 3}};
  for (const auto& [width, height] : sizes) {
    const auto grayAt = [](int x, int y) { return (x * 7 + y * 13) % 256; };
    const VImage gray = decodedInMemory(
        makeImage<std::uint8_t>(width, height, 1, [&](int x, int y, int) { return grayAt(x, y); }));
    for (const auto& [name, table] : tables) {
      SCOPED_TRACE(name + " at " + std::to_string(width) + " x " + std::to_string(height));
      std::vector<int> want;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          want.push_back(table[static_cast<std::size_t>(grayAt(x, y))]);
        }
      }
      const std::string path = dir.file(std::to_string(width) + name + ".png");
      writeLevelledPng(gray, table, path);
      const VImage read = VImage::new_from_file(path.c_str());
      ASSERT_EQ(read.format(), VIPS_FORMAT_UCHAR);
      EXPECT_TRUE(pixelsOf(read) == want);
    }
  }
}

}  // namespace
}  // namespace histseg::batch
