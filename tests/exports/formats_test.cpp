// The pieces of the formats that other programs read byte by byte: the ROI header,
// the table read back, the format names, and the GeoJSON of a small scene.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

// Corners lie on pixel edges, so right and bottom are one past the last pixel: x runs from 10 to
// 12 for two columns.
TEST(RoiBytes, HeaderPointsAndNameAreWhereImageJReadsThem) {
  // The L shape at (10, 20): three pixels.
  const Ring ring{{10, 20}, {11, 20}, {11, 21}, {12, 21}, {12, 22}, {10, 22}};
  const std::string b = roiBytes(ring, "7");
  // The cast through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise widen to a huge unsigned value. The two lambdas below build on this one, high byte
  // first.
  const auto u8 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  const auto u16 = [&](std::size_t i) { return u8(i) << 8 | u8(i + 1); };
  const auto u32 = [&](std::size_t i) { return u16(i) << 16 | u16(i + 2); };
  // A 64-byte header, six points of two 16-bit values, a second header of 64 bytes and one
  // two-byte character: 154 bytes.
  ASSERT_EQ(b.size(), 64U + 4 * 6 + 64 + 2);
  EXPECT_EQ(b.substr(0, 4), "Iout");
  EXPECT_EQ(u16(4), 228U);            // version
  EXPECT_EQ(u8(6), 0U);               // polygon
  EXPECT_EQ(u16(8), 20U);             // top
  EXPECT_EQ(u16(10), 10U);            // left
  EXPECT_EQ(u16(12), 22U);            // bottom
  EXPECT_EQ(u16(14), 12U);            // right
  EXPECT_EQ(u16(16), 6U);             // points
  EXPECT_EQ(u16(50), 0U);             // no sub-pixel coordinates
  // Points are stored relative to left and top, so corner (12, 21) becomes (2, 1). All x values
  // come first; the y values start 6 * 2 = 12 bytes later.
  const std::vector<unsigned> xs{0, 1, 1, 2, 2, 0}, ys{0, 0, 1, 1, 2, 2};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(u16(64 + 2 * i), xs[i]);
    EXPECT_EQ(u16(64 + 12 + 2 * i), ys[i]);
  }
  const std::size_t header2 = u32(60);
  EXPECT_EQ(header2, 64U + 24);
  EXPECT_EQ(u32(header2 + 16), header2 + 64);  // the name's offset
  EXPECT_EQ(u32(header2 + 20), 1U);            // its length in characters
  EXPECT_EQ(u16(header2 + 64), static_cast<unsigned>('7'));
}

// 40000 fits an unsigned 16-bit field but exceeds 32767, the signed limit.
TEST(RoiBytes, CornersPastSixteenBitsAlsoGoAsFloats) {
  const Ring ring{{40000, 5}, {40001, 5}, {40001, 6}, {40000, 6}};
  const std::string b = roiBytes(ring, "1");
  const auto u8 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  // This is the field that must be 0 in the test above. With 128 set, floats follow the four
  // 16-bit points, which take 4 * 4 = 16 bytes.
  EXPECT_EQ(u8(50) << 8 | u8(51), 128U);
  // The first x as a big-endian float: 40000 = 0x471C4000.
  EXPECT_EQ(u8(64 + 16), 0x47U);
  EXPECT_EQ(u8(64 + 17), 0x1CU);
  EXPECT_EQ(u8(64 + 18), 0x40U);
}

TEST(ObjectTable, ReadsObjectsCsvAndRefusesOtherTables) {
  const ObjectTable t = parseObjectsCsv("id,level,area,mean_gray\n1,25,4,\n2,50,9,3.5000\n");
  EXPECT_EQ(t.columns.size(), 4U);
  EXPECT_EQ(t.levelColumn, 1U);
  ASSERT_EQ(t.rows.size(), 2U);
  // Cells stay text, so the trailing zeros survive.
  EXPECT_EQ(t.rows[1][3], "3.5000");
  // In order: no header, no id column, ids not starting at 1, a row longer than the header, and a
  // quoted cell.
  for (const char* bad : {"", "level,area\n1,2\n", "id,level\n2,25\n", "id,level\n1,25,3\n",
                          "id,level\n1,\"25\"\n"}) {
    EXPECT_THROW(parseObjectsCsv(bad), std::invalid_argument) << bad;
  }
}

TEST(Formats, NamesAndTheirBits) {
  EXPECT_EQ(parseFormats("geojson"), unsigned{kGeoJson});
  EXPECT_EQ(parseFormats("ome-zarr,imagej"), unsigned{kOmeZarr | kImageJ});
  // A trailing comma leaves an empty name, and names must match in full and in case.
  for (const char* bad : {"", "geojson,", "zarr", "GeoJSON"}) {
    EXPECT_THROW(parseFormats(bad), std::invalid_argument) << bad;
  }
}

TEST(GeoJson, SmallSceneAsWritten) {
  // Two rows of four pixels. The pixels of object 1 touch only at a corner, so they become two
  // polygons; 0 is background and yields no feature.
  const std::vector<std::uint32_t> labels{1, 0, 2, 2,  //
                                          0, 1, 0, 0};
  const ObjectTable table = parseObjectsCsv("id,level,area,mean_gray\n1,25,2,\n2,50,2,7.2500\n");
  Source source;
  source.labels = {labels.data(), 4, 2};
  source.table = &table;
  // Level 50 has no colour here, which exercises the grey fallback.
  source.colours = {{25, {1, 2, 3}}};
  // Each ring repeats its first corner at the end, and the empty mean_gray cell turns into null.
  const std::string expected =
      "{\"type\":\"FeatureCollection\",\"features\":[\n"
      "{\"type\":\"Feature\",\"geometry\":{\"type\":\"MultiPolygon\",\"coordinates\":"
      "[[[[0,0],[1,0],[1,1],[0,1],[0,0]]],[[[1,1],[2,1],[2,2],[1,2],[1,1]]]]},"
      "\"properties\":{\"objectType\":\"detection\",\"id\":1,"
      "\"classification\":{\"name\":\"level 25\",\"color\":[1,2,3]},"
      "\"measurements\":{\"id\":1,\"level\":25,\"area\":2,\"mean_gray\":null}}},\n"
      "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\",\"coordinates\":"
      "[[[2,0],[4,0],[4,1],[2,1],[2,0]]]},"
      "\"properties\":{\"objectType\":\"detection\",\"id\":2,"
      "\"classification\":{\"name\":\"level 50\",\"color\":[128,128,128]},"
      "\"measurements\":{\"id\":2,\"level\":50,\"area\":2,\"mean_gray\":7.2500}}}\n"
      "]}\n";
  EXPECT_EQ(geoJson(source), expected);
}

TEST(GeoJson, LabelsPastTheTableAreRefused) {
  // Label 2 has no row in a table of one object.
  const std::vector<std::uint32_t> labels{1, 2};
  const ObjectTable table = parseObjectsCsv("id,level\n1,25\n");
  Source source;
  source.labels = {labels.data(), 2, 1};
  source.table = &table;
  EXPECT_THROW(geoJson(source), std::invalid_argument);
}

}  // namespace
}  // namespace histseg::exports
