// The outlines traced on pixel edges: small shapes with their polygons worked out by
// hand, and random label images whose polygons must cover exactly their pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "exports/outline_trace.hpp"

namespace histseg::exports {

void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

// A label image drawn as text: '.' is 0, a digit its label.
struct Drawn {
  std::vector<std::uint32_t> labels;
  LabelImage image;
  explicit Drawn(const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      for (const char c : row) labels.push_back(c == '.' ? 0 : static_cast<std::uint32_t>(c - '0'));
    }
    image = {labels.data(), rows.empty() ? 0 : rows[0].size(), rows.size()};
  }
};

std::vector<Polygon> polygonsOfLabel(const Drawn& d, std::uint32_t id) {
  const std::vector<Box> boxes = boxesOf(d.image, id);
  Tracer tracer;
  return polygonsOf(tracer.rings(d.image, id, boxes[id]));
}

struct Shape {
  const char* name;
  std::vector<std::string> rows;
  std::uint32_t id;
  std::vector<Polygon> expected;
};

class Shapes : public ::testing::TestWithParam<Shape> {};

TEST_P(Shapes, PolygonsAreThePixelEdges) {
  const Shape& s = GetParam();
  const Drawn d(s.rows);
  EXPECT_EQ(polygonsOfLabel(d, s.id), s.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Small, Shapes,
    ::testing::Values(
        Shape{"single_pixel", {"...", ".1.", "..."}, 1, {{{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}}},
        Shape{"whole_image", {"11", "11"}, 1, {{{{0, 0}, {2, 0}, {2, 2}, {0, 2}}}}},
        Shape{"l_shape",
              {"1.", "11"},
              1,
              {{{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {0, 2}}}}},
        Shape{"ring_with_hole",
              {"111", "1.1", "111"},
              1,
              {{{{0, 0}, {3, 0}, {3, 3}, {0, 3}}, {{2, 1}, {1, 1}, {1, 2}, {2, 2}}}}},
        // Touching at a corner only: one object, two squares that share the corner.
        Shape{"diagonal_pixels",
              {"1.", ".1"},
              1,
              {{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}}},
        // A hole closed by pixels touching at corners: the hole touches the outer
        // outline at those corners, as one polygon.
        Shape{"hole_closed_diagonally",
              {".11", "1.1", "11."},
              1,
              {{{{1, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 3}, {0, 3}, {0, 1}, {1, 1}},
                {{2, 1}, {1, 1}, {1, 2}, {2, 2}}}}},
        // Another object in the hole is a hole of this one.
        Shape{"island_of_another_object",
              {"111", "121", "111"},
              1,
              {{{{0, 0}, {3, 0}, {3, 3}, {0, 3}}, {{2, 1}, {1, 1}, {1, 2}, {2, 2}}}}},
        Shape{"the_island_itself", {"111", "121", "111"}, 2, {{{{1, 1}, {2, 1}, {2, 2}, {1, 2}}}}}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(Tracer, RingsAsTracedKeepThePinchForOnePolygonOfTheWholeObject) {
  const Drawn d({"1.", ".1"});
  Tracer tracer;
  const std::vector<TracedRing> rings = tracer.rings(d.image, 1, boxesOf(d.image, 1)[1]);
  ASSERT_EQ(rings.size(), 1U);
  EXPECT_TRUE(rings[0].pinched);
  const Ring expected{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}};
  EXPECT_EQ(rings[0].corners, expected);
  EXPECT_EQ(twiceArea(rings[0].corners), 4);
}

// A pixel joined to a frame at a corner, inside the frame's hole: the hole's outline
// touches itself there and is cut into the frame's hole and the pixel's own square.
TEST(Tracer, PixelJoinedInsideAHoleIsAPartOfItsOwn) {
  const Drawn d({"1111111", "1.....1", "1.....1", "1.....1", "1...1.1", "1....11", "1111111"});
  const std::vector<Polygon> polygons = polygonsOfLabel(d, 1);
  ASSERT_EQ(polygons.size(), 2U);
  ASSERT_EQ(polygons[0].size(), 2U);  // the frame and its hole
  EXPECT_EQ(twiceArea(polygons[0][0]), 2 * 49);
  EXPECT_EQ(twiceArea(polygons[0][1]), -2 * 24);
  const Polygon pixel{{{4, 4}, {5, 4}, {5, 5}, {4, 5}}};
  EXPECT_EQ(polygons[1], pixel);
}

// Every polygon area (outer rings less holes) equals the pixel count, every corner
// lies on the box, on random images with labels of any shape, holes and parts.
TEST(Tracer, AreasEqualPixelCountsOnRandomImages) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const std::size_t width = 1 + random() % 24;
    const std::size_t height = 1 + random() % 24;
    const std::uint32_t count = 1 + random() % 4;
    std::vector<std::uint32_t> labels(width * height);
    for (std::uint32_t& l : labels) l = random() % 3 == 0 ? 0 : 1 + random() % count;
    const LabelImage image{labels.data(), width, height};
    std::vector<std::int64_t> pixels(count + 1, 0);
    for (const std::uint32_t l : labels) ++pixels[l];
    const std::vector<Box> boxes = boxesOf(image, count);
    Tracer tracer;
    for (std::uint32_t id = 1; id <= count; ++id) {
      std::int64_t twice = 0;
      for (const Polygon& p : polygonsOf(tracer.rings(image, id, boxes[id]))) {
        EXPECT_GT(twiceArea(p[0]), 0);
        for (std::size_t i = 0; i < p.size(); ++i) {
          EXPECT_TRUE(i == 0 || twiceArea(p[i]) < 0);
          twice += twiceArea(p[i]);
          for (const Point q : p[i]) {
            EXPECT_GE(q.x, boxes[id].left);
            EXPECT_LE(q.x, boxes[id].right + 1);
            EXPECT_GE(q.y, boxes[id].top);
            EXPECT_LE(q.y, boxes[id].bottom + 1);
          }
        }
      }
      EXPECT_EQ(twice, 2 * pixels[id]) << "round " << round << " label " << id;
    }
  }
}

}  // namespace
}  // namespace histseg::exports
