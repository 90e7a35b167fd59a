// Every way of levelling a row gives the bytes of the table read pixel by
// pixel, for tables rising, falling, random and with more runs than comparisons
// are used for, at widths on either side of the 16 and 64 pixels the wide steps
// take.
#include "imageio/level_rows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace histseg::imageio::detail {
namespace {

using Table = std::array<std::uint8_t, 256>;

// A level for every gray with `changes` steps of `step` between neighbouring
// grays.
Table stepped(int changes, int first, int step) {
  Table table{};
  for (int g = 0; g < 256; ++g) {
    table[static_cast<std::size_t>(g)] =
        static_cast<std::uint8_t>(first + step * (g * (changes + 1) / 256));
  }
  return table;
}

std::vector<std::pair<std::string, Table>> tables() {
  Table random{};
  std::uint32_t h = 99;
  for (std::uint8_t& level : random) {
    h = h * 1103515245u + 12345u;
    level = static_cast<std::uint8_t>(h >> 24);
  }
  return {{"one level", stepped(0, 50, 0)},  {"ten classes", stepped(9, 25, 25)},
          {"falling", stepped(9, 250, -25)}, {"32 steps", stepped(32, 3, 7)},
          {"33 steps", stepped(33, 3, 7)},   {"random", random}};
}

using Way =
    std::function<void(const std::uint8_t*, int, const Table&, std::uint8_t*, std::uint8_t*)>;

// Two rows through `way` from a zero row above, each gray of the first row
// stepping by 37 and of the second by 11: the filtered bytes and the last row's
// levels.
std::vector<std::uint8_t> levelled(const Way& way, const Table& table, int width) {
  std::vector<std::uint8_t> above(static_cast<std::size_t>(width), 0), out;
  for (const int stride : {37, 11}) {
    std::vector<std::uint8_t> grays(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
      grays[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * stride + 5);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width), 0xAA);
    way(grays.data(), width, table, above.data(), row.data());
    out.insert(out.end(), row.begin(), row.end());
  }
  out.insert(out.end(), above.begin(), above.end());
  return out;
}

TEST(LevelRows, EveryWayGivesTheBytesOfTheTableReadPixelByPixel) {
  const Way plain = [](const std::uint8_t* g, int w, const Table& t, std::uint8_t* a,
                       std::uint8_t* o) { levelRow(g, w, t.data(), a, o); };
  const Way byRuns = [](const std::uint8_t* g, int w, const Table& t, std::uint8_t* a,
                        std::uint8_t* o) {
    const LevelRuns runs = levelRuns(t.data());
    ASSERT_LE(runs.count, LevelRuns::kMax);
    levelRowByRuns(g, w, runs, t.data(), a, o);
  };
  const Way byPermute = [](const std::uint8_t* g, int w, const Table& t, std::uint8_t* a,
                           std::uint8_t* o) { levelRowByPermute(g, w, t.data(), a, o); };
  // The plain way by hand, once: the table and the filter.
  const Table ten = stepped(9, 25, 25);
  const std::vector<std::uint8_t> twoPixels = levelled(plain, ten, 2);
  EXPECT_EQ(twoPixels, (std::vector<std::uint8_t>{ten[5], ten[42], 0,
                                                  static_cast<std::uint8_t>(ten[16] - ten[42]),
                                                  ten[5], ten[16]}));
  if (!bytePermutes())
    std::printf("no byte permutes on this processor: levelRowByPermute is levelRow\n");
  for (const auto& [name, table] : tables()) {
    const bool fewRuns = levelRuns(table.data()).count <= LevelRuns::kMax;
    EXPECT_EQ(fewRuns, name != "33 steps" && name != "random") << name;
    for (const int width : {0, 1, 15, 16, 17, 63, 64, 65, 130, 1001}) {
      SCOPED_TRACE(name + ", " + std::to_string(width) + " pixels");
      const std::vector<std::uint8_t> want = levelled(plain, table, width);
      if (fewRuns) {
        EXPECT_EQ(levelled(byRuns, table, width), want);
      }
      EXPECT_EQ(levelled(byPermute, table, width), want);
    }
  }
}

}  // namespace
}  // namespace histseg::imageio::detail
