#include "objects/split.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <unordered_map>
#include <utility>

#include "objects/objects.hpp"

namespace histseg::objects::detail {
namespace {

constexpr double kDistanceSteps = 16;

struct Seed {
  float distance = 0;
  std::int64_t first = 0;  // raster index of its first pixel in the region's box
  int x = 0;
  int y = 0;
  int component = 0;  // its label among the maxima's components
};

// The seeds that survive the spacing rule, strongest first: a seed is dropped when a
// kept one lies within `spacing` pixels (Chebyshev). Kept seeds are looked up in a
// grid of cells `spacing` wide, so the cost stays linear in the number of seeds.
std::vector<Seed> spacedSeeds(std::vector<Seed> seeds, int spacing) {
  std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
    return a.distance != b.distance ? a.distance > b.distance : a.first < b.first;
  });
  std::vector<Seed> kept;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> cells;
  const auto cellKey = [](int cx, int cy) {
    return (static_cast<std::int64_t>(cy) << 32) ^ static_cast<std::uint32_t>(cx);
  };
  for (const Seed& seed : seeds) {
    const int cx = seed.x / spacing;
    const int cy = seed.y / spacing;
    bool near = false;
    for (int dy = -1; dy <= 1 && !near; ++dy) {
      for (int dx = -1; dx <= 1 && !near; ++dx) {
        const auto found = cells.find(cellKey(cx + dx, cy + dy));
        if (found == cells.end()) continue;
        for (const std::size_t k : found->second) {
          if (std::max(std::abs(kept[k].x - seed.x), std::abs(kept[k].y - seed.y)) <= spacing) {
            near = true;
            break;
          }
        }
      }
    }
    if (near) continue;
    cells[cellKey(cx, cy)].push_back(kept.size());
    kept.push_back(seed);
  }
  return kept;
}

// OpenCV's watershed leaves its lines (-1) between the pieces; a watershed by level
// gives each such pixel to the piece that reaches it first, the one of its deepest
// neighbour. So a line pixel inside the region joins the piece of its labelled
// four-neighbour with the largest distance (of those tied, the lowest piece; eight-
// neighbours when no four-neighbour is labelled yet). Every pass decides from the
// labels before it, so no decision leans on another of the same pass.
void closeWatershedLines(cv::Mat& markers, const cv::Mat& mask, const cv::Mat& dist) {
  struct Open {
    int x, y;
    std::int32_t piece;
  };
  std::vector<Open> open;
  for (int y = 1; y + 1 < markers.rows; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const std::int32_t* row = markers.ptr<std::int32_t>(y);
    for (int x = 1; x + 1 < markers.cols; ++x) {
      if (m[x] != 0 && row[x] <= 0) open.push_back({x, y, 0});
    }
  }
  constexpr int kFour[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  constexpr int kDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  while (!open.empty()) {
    bool progress = false;
    for (Open& p : open) {
      float deepest = -1;
      for (const auto* steps : {kFour, kDiagonal}) {
        for (int k = 0; k < 4; ++k) {
          const int nx = p.x + steps[k][0];
          const int ny = p.y + steps[k][1];
          const std::int32_t piece = markers.at<std::int32_t>(ny, nx);
          if (mask.at<std::uint8_t>(ny, nx) == 0 || piece <= 0) continue;
          const float d = dist.at<float>(ny, nx);
          if (d > deepest || (d == deepest && piece < p.piece)) {
            deepest = d;
            p.piece = piece;
          }
        }
        if (p.piece > 0) break;
      }
    }
    std::size_t still = 0;
    for (const Open& p : open) {
      if (p.piece > 0) {
        markers.at<std::int32_t>(p.y, p.x) = p.piece;
        progress = true;
      } else {
        open[still++] = p;
      }
    }
    open.resize(still);
    if (!progress) {
      // Only pixels without a labelled neighbour in the region are left (none in a
      // connected region): they join the first piece.
      for (const Open& p : open) markers.at<std::int32_t>(p.y, p.x) = 1;
      open.clear();
    }
  }
}

}  // namespace

cv::Mat scratchMat(std::vector<unsigned char>& buffer, int rows, int cols, int type) {
  const std::size_t bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * CV_ELEM_SIZE(type);
  if (buffer.size() < bytes) buffer.resize(bytes);
  return cv::Mat(rows, cols, type, buffer.data());
}

cv::Mat framedMask(const cv::Mat& labels, const cv::Rect& box, std::int32_t label,
                   std::vector<unsigned char>& buffer) {
  cv::Mat mask = scratchMat(buffer, box.height + 2, box.width + 2, CV_8U);
  std::fill(mask.ptr<std::uint8_t>(0), mask.ptr<std::uint8_t>(0) + mask.cols, std::uint8_t{0});
  std::fill(mask.ptr<std::uint8_t>(mask.rows - 1), mask.ptr<std::uint8_t>(mask.rows - 1) + mask.cols,
            std::uint8_t{0});
  for (int y = 0; y < box.height; ++y) {
    const std::int32_t* row = labels.ptr<std::int32_t>(box.y + y) + box.x;
    std::uint8_t* m = mask.ptr<std::uint8_t>(y + 1);
    m[0] = 0;
    m[box.width + 1] = 0;
    for (int x = 0; x < box.width; ++x) m[x + 1] = row[x] == label ? 255 : 0;
  }
  return mask;
}

double defaultSplitHeight(std::vector<std::int64_t> areas) {
  if (areas.empty()) return 1;
  const auto middle = areas.begin() + static_cast<std::ptrdiff_t>((areas.size() - 1) / 2);
  std::nth_element(areas.begin(), middle, areas.end());
  const double radius = std::sqrt(static_cast<double>(*middle) / std::numbers::pi);
  return std::max(1.0, std::round(kSplitHeightFraction * radius * 4) / 4);
}

namespace {

// Whether the keys (-1 off the region, the frame included) have a single regional
// maximum. Pixels no neighbour of which stands higher hold every regional maximum;
// two of them adjacent are level, so when they are all one eight-connected set, it is
// one plateau and the region one maximum: it has a single seed, whatever the height.
// Most regions are one cell, and this costs a pass where the flood costs eight
// unions a pixel.
bool singleMaximum(const std::int32_t* key, int rows, int cols, std::vector<std::int32_t>& tops) {
  tops.clear();
  for (int y = 1; y + 1 < rows; ++y) {
    const std::int32_t* row = key + static_cast<std::ptrdiff_t>(y) * cols;
    for (int x = 1; x + 1 < cols; ++x) {
      const std::int32_t k = row[x];
      if (k < 0) continue;
      const std::int32_t* up = row - cols;
      const std::int32_t* down = row + cols;
      if (up[x - 1] > k || up[x] > k || up[x + 1] > k || row[x - 1] > k || row[x + 1] > k ||
          down[x - 1] > k || down[x] > k || down[x + 1] > k) {
        continue;
      }
      tops.push_back(y * cols + x);
    }
  }
  if (tops.size() < 2) return true;
  // A walk over the set from its first pixel (tops is in raster order, so
  // neighbours are found by binary search); visited ones are negated.
  std::vector<std::int32_t> stack{0};
  tops[0] = -tops[0] - 1;
  std::size_t reached = 1;
  const int steps[8] = {-cols - 1, -cols, -cols + 1, -1, 1, cols - 1, cols, cols + 1};
  while (!stack.empty()) {
    const std::int32_t p = -tops[static_cast<std::size_t>(stack.back())] - 1;
    stack.pop_back();
    for (const int step : steps) {
      const std::int32_t q = p + step;
      // Visited entries are negative, so the search keys on the absolute order.
      const auto before = [](std::int32_t e, std::int32_t v) { return (e < 0 ? -e - 1 : e) < v; };
      const auto it = std::lower_bound(tops.begin(), tops.end(), q, before);
      if (it == tops.end() || *it != q) continue;
      *it = -q - 1;
      ++reached;
      stack.push_back(static_cast<std::int32_t>(it - tops.begin()));
    }
  }
  return reached == tops.size();
}

// The seeds of a region (mask and distance transform over its framed box): its
// distance maxima of dynamic at least `height`, found by flooding the distance
// transform from the top, the deepest first (whole region's top always a seed).
// Distances are compared in steps of 1 / kDistanceSteps pixel.
std::vector<Seed> dynamicSeeds(const cv::Mat& mask, const cv::Mat& dist, double height,
                               SplitScratch& scratch) {
  const int rows = mask.rows;
  const int cols = mask.cols;
  const auto n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  cv::Mat keys = scratchMat(scratch.keys, rows, cols, CV_32S);
  std::int32_t top = 0;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const float* d = dist.ptr<float>(y);
    std::int32_t* k = keys.ptr<std::int32_t>(y);
    for (int x = 0; x < cols; ++x) {
      // Rounded half up as lround does for d >= 0: d * 16 + 0.5 is exact in double.
      const double steps = static_cast<double>(d[x]) * kDistanceSteps;
      k[x] = m[x] != 0 ? static_cast<std::int32_t>(steps + 0.5) : -1;
      top = std::max(top, k[x]);
    }
  }
  const auto* key = keys.ptr<std::int32_t>(0);
  if (singleMaximum(key, rows, cols, scratch.order)) {
    return {Seed{static_cast<float>(top), 0, 0, 0, 0}};
  }
  // Deepest first, and in raster order within a step: a counting sort.
  std::vector<std::int32_t>& order = scratch.order;
  std::vector<std::int32_t>& start = scratch.start;
  start.assign(static_cast<std::size_t>(top) + 2, 0);
  std::size_t inside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (key[i] >= 0) ++start[static_cast<std::size_t>(top - key[i]) + 1], ++inside;
  }
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  order.resize(inside);
  for (std::size_t i = 0; i < n; ++i) {
    if (key[i] >= 0) order[static_cast<std::size_t>(start[static_cast<std::size_t>(top - key[i])]++)] =
        static_cast<std::int32_t>(i);
  }
  // Union-find over the pixels taken so far; each set remembers its peak. Where two
  // sets meet, the one with the lower peak (of peaks tied, the later in the order)
  // ends: its peak is a seed when it stands at least `height` above the meeting pixel.
  std::vector<std::int32_t>& parent = scratch.parent;
  std::vector<std::int32_t>& peak = scratch.peak;
  parent.assign(n, -1);
  peak.assign(n, -1);
  const auto find = [&parent](std::int32_t i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
      parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
      i = parent[static_cast<std::size_t>(i)];
    }
    return i;
  };
  const auto need = static_cast<std::int32_t>(std::lround(height * kDistanceSteps));
  const int steps[8] = {-cols - 1, -cols, -cols + 1, -1, 1, cols - 1, cols, cols + 1};
  std::vector<Seed> seeds;
  const auto seedAt = [&](std::int32_t p) {
    seeds.push_back({static_cast<float>(key[p]), p, p % cols, p / cols, 0});
  };
  for (const std::int32_t p : order) {
    parent[static_cast<std::size_t>(p)] = p;
    peak[static_cast<std::size_t>(p)] = p;
    // The root of p's set, kept through the unions below (the winner's root).
    std::int32_t root = p;
    for (const int step : steps) {
      const std::int32_t q = p + step;  // inside the box: the frame holds no pixel of the region
      if (parent[static_cast<std::size_t>(q)] < 0) continue;
      std::int32_t a = root;
      std::int32_t b = find(q);
      if (a == b) continue;
      const std::int32_t pa = peak[static_cast<std::size_t>(a)];
      const std::int32_t pb = peak[static_cast<std::size_t>(b)];
      const bool aWins = key[pa] > key[pb] || (key[pa] == key[pb] && pa < pb);
      if (!aWins) std::swap(a, b);
      const std::int32_t lost = peak[static_cast<std::size_t>(b)];
      if (key[lost] - key[p] >= need) seedAt(lost);
      parent[static_cast<std::size_t>(b)] = a;
      root = a;
    }
  }
  if (!order.empty()) seedAt(peak[static_cast<std::size_t>(find(order.front()))]);
  return seeds;
}

}  // namespace

int splitRegion(cv::Mat& labels, std::int32_t label, const cv::Rect& box, double height,
                std::int32_t minDistance, std::int32_t& nextLabel, SplitScratch& scratch) {
  // The box with a frame of one background pixel: the distance transform then counts
  // the image's edge as background, and OpenCV's watershed, which marks the frame of
  // its image as a watershed line, takes no pixel of the region for it.
  const int rows = box.height + 2;
  const int cols = box.width + 2;
  const cv::Mat mask = framedMask(labels, box, label, scratch.mask);

  cv::Mat dist = scratchMat(scratch.dist, rows, cols, CV_32F);
  cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
  double deepest = 0;
  cv::minMaxLoc(dist, nullptr, &deepest);

  std::vector<Seed> kept = dynamicSeeds(mask, dist, height, scratch);
  if (kept.size() < 2) return 1;
  if (minDistance > 0) {
    kept = spacedSeeds(std::move(kept), minDistance);
  } else {
    std::sort(kept.begin(), kept.end(), [](const Seed& l, const Seed& r) {
      return l.distance != r.distance ? l.distance > r.distance : l.first < r.first;
    });
  }
  if (kept.size() < 2) return 1;

  cv::Mat markers = scratchMat(scratch.seeds, rows, cols, CV_32S);
  markers.setTo(0);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    markers.at<std::int32_t>(kept[k].y, kept[k].x) = static_cast<std::int32_t>(k + 1);
  }
  // OpenCV's watershed floods from the markers in the order of the colour difference
  // between a pixel and its labelled neighbour (the largest over the channels), not
  // of the pixel's own value. Four-neighbours lie on opposite squares of a
  // checkerboard; with the flood level g of a pixel in channel 0 on the even squares
  // and in channel 1 on the odd ones (0 in the other channel), that difference is
  // max(g(p), g(q)): the level at which a flood by level reaches q from p. So the
  // flood runs from the seeds down the distance transform as a watershed of it does:
  // g = 0 at the deepest point, 254 at the shallowest. The background has g = 255:
  // every step into it comes last, so the region is flooded from its own seeds
  // before any background pixel is.
  cv::Mat image = scratchMat(scratch.image, rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const float* d = dist.ptr<float>(y);
    std::uint8_t* px = image.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      const auto g = m[x] == 0 ? std::uint8_t{255}
                               : static_cast<std::uint8_t>(std::lround(254.0 * (1.0 - d[x] / deepest)));
      const bool even = ((x + y) & 1) == 0;
      px[3 * x] = even ? g : 0;
      px[3 * x + 1] = even ? 0 : g;
      px[3 * x + 2] = 0;
    }
  }
  cv::watershed(image, markers);
  closeWatershedLines(markers, mask, dist);

  std::vector<std::int32_t> labelOf(kept.size() + 1, label);
  for (std::size_t k = 2; k <= kept.size(); ++k) labelOf[k] = nextLabel++;
  for (int y = 1; y + 1 < rows; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const std::int32_t* mk = markers.ptr<std::int32_t>(y);
    std::int32_t* out = labels.ptr<std::int32_t>(box.y + y - 1) + box.x;
    for (int x = 1; x + 1 < cols; ++x) {
      if (m[x] != 0) out[x - 1] = labelOf[static_cast<std::size_t>(mk[x])];
    }
  }
  return static_cast<int>(kept.size());
}

}  // namespace histseg::objects::detail
