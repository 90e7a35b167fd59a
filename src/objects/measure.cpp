#include "objects/measure.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "objects/runs.hpp"
#include "objects/split.hpp"

namespace histseg::objects::detail {
namespace {

// What one pass over the labels gathers per label. OpenCV measures only the
// components it labels itself; after joining, splitting and the classes' own
// labelling the label image is this library's, so it is measured here, a run of
// equal labels at a time.
struct Tally {
  std::int64_t area = 0;
  std::uint64_t sumX = 0;
  std::uint64_t sumY = 0;
  std::uint64_t sumGray = 0;
  std::uint64_t sumGray2 = 0;
  std::int32_t minX = 0;
  std::int32_t maxX = 0;
  std::int32_t minY = 0;
  std::int32_t maxY = 0;
  std::uint8_t classIndex = 0;  // of its first pixel
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double contourLength(const cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  // The simple chain keeps the ends of every straight run; a run is along a row or
  // column, or diagonal. The steps are counted as integers, so the length is exact
  // whatever the run lengths.
  std::int64_t straight = 0;
  std::int64_t diagonal = 0;
  double other = 0;  // never reached by OpenCV's chains; kept for safety
  for (const auto& contour : contours) {
    for (std::size_t i = 0; i < contour.size(); ++i) {
      const cv::Point& a = contour[i];
      const cv::Point& b = contour[(i + 1) % contour.size()];
      const int dx = std::abs(b.x - a.x);
      const int dy = std::abs(b.y - a.y);
      if (dx == 0 || dy == 0) {
        straight += dx + dy;
      } else if (dx == dy) {
        diagonal += dx;
      } else {
        other += std::hypot(static_cast<double>(dx), static_cast<double>(dy));
      }
    }
  }
  return static_cast<double>(straight) + std::numbers::sqrt2 * static_cast<double>(diagonal) + other;
}

void measureObjects(cv::Mat& labels, std::int32_t labelCount, const std::vector<std::uint8_t>& small,
                    const cv::Mat& index, const GrayView* gray, const Options& options, Objects& out) {
  const int width = labels.cols;
  const int height = labels.rows;
  const std::size_t classes = out.levels.size();
  const bool vote = options.join && classes > 1;
  const auto count = static_cast<std::size_t>(labelCount);

  // Labels known to be too small are passed over like the background (and become
  // background in the renumbering): most specks cost nothing but their runs.
  std::vector<std::uint8_t> skip(count, 0);
  std::copy(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(std::min(small.size(), count)), skip.begin());
  skip[0] = 1;
  std::vector<Tally> tally(count);
  std::vector<std::uint32_t> votes(vote ? count * classes : 0);
  std::vector<std::int32_t> order;  // labels in raster order of their first pixel
  for (int y = 0; y < height; ++y) {
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    const std::uint8_t* cls = index.ptr<std::uint8_t>(y);
    const std::uint8_t* g = gray != nullptr ? gray->data + static_cast<std::size_t>(y) * gray->rowStride : nullptr;
    int x = 0;
    while (x < width) {
      const std::int32_t label = row[x];
      const int end = static_cast<int>(runEnd(row, static_cast<std::size_t>(x), static_cast<std::size_t>(width)));
      if (skip[static_cast<std::size_t>(label)] != 0) {
        x = end;
        continue;
      }
      Tally& t = tally[static_cast<std::size_t>(label)];
      if (t.area == 0) {
        order.push_back(label);
        t.minX = x;
        t.maxX = end - 1;
        t.minY = y;
        t.classIndex = cls[x];
      } else {
        t.minX = std::min(t.minX, x);
        t.maxX = std::max(t.maxX, end - 1);
      }
      t.maxY = y;
      const auto run = static_cast<std::uint64_t>(end - x);
      t.area += static_cast<std::int64_t>(run);
      t.sumX += (static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(end - 1)) * run / 2;
      t.sumY += static_cast<std::uint64_t>(y) * run;
      if (g != nullptr) {
        std::uint64_t s = 0;
        std::uint64_t s2 = 0;
        for (int i = x; i < end; ++i) {
          const std::uint64_t v = g[i];
          s += v;
          s2 += v * v;
        }
        t.sumGray += s;
        t.sumGray2 += s2;
      }
      if (vote) {
        std::uint32_t* v = votes.data() + static_cast<std::size_t>(label) * classes;
        for (int i = x; i < end; ++i) ++v[cls[i] - 1];
      }
      x = end;
    }
  }

  std::vector<std::uint32_t> finalId(count, 0);
  out.objects.clear();
  for (const std::int32_t label : order) {
    const Tally& t = tally[static_cast<std::size_t>(label)];
    const bool border = t.minX == 0 || t.minY == 0 || t.maxX == width - 1 || t.maxY == height - 1;
    if (t.area < options.minArea || (options.dropBorder && border)) continue;
    Object o;
    o.id = static_cast<std::uint32_t>(out.objects.size() + 1);
    std::size_t k = t.classIndex - 1u;
    if (vote) {
      const std::uint32_t* v = votes.data() + static_cast<std::size_t>(label) * classes;
      k = static_cast<std::size_t>(std::max_element(v, v + classes) - v);  // the first of the largest
    }
    o.level = out.levels[k];
    o.area = t.area;
    const auto area = static_cast<double>(t.area);
    o.diameter = std::sqrt(4.0 * area / std::numbers::pi);
    o.centroidX = static_cast<double>(t.sumX) / area;
    o.centroidY = static_cast<double>(t.sumY) / area;
    o.bboxX = t.minX;
    o.bboxY = t.minY;
    o.bboxWidth = t.maxX - t.minX + 1;
    o.bboxHeight = t.maxY - t.minY + 1;
    if (gray != nullptr) {
      o.meanGray = static_cast<double>(t.sumGray) / area;
      // n * sum(g^2) - sum(g)^2 is exact in 128 bits: the variance is rounded once.
      const auto n = static_cast<unsigned __int128>(t.area);
      const unsigned __int128 spread =
          n * t.sumGray2 - static_cast<unsigned __int128>(t.sumGray) * t.sumGray;
      o.sdGray = std::sqrt(static_cast<double>(spread) / (area * area));
    } else {
      o.meanGray = kNaN;
      o.sdGray = kNaN;
    }
    o.border = border;
    if (options.pixelSize) {
      o.areaUm2 = area * *options.pixelSize * *options.pixelSize;
      o.diameterUm = o.diameter * *options.pixelSize;
    } else {
      o.areaUm2 = kNaN;
      o.diameterUm = kNaN;
    }
    finalId[static_cast<std::size_t>(label)] = o.id;
    out.objects.push_back(o);
  }

  for (int y = 0; y < height; ++y) {
    std::int32_t* row = labels.ptr<std::int32_t>(y);
    std::size_t x = 0;
    while (x < static_cast<std::size_t>(width)) {
      const std::size_t end = runEnd(row, x, static_cast<std::size_t>(width));
      if (row[x] != 0) std::fill(row + x, row + end, static_cast<std::int32_t>(finalId[static_cast<std::size_t>(row[x])]));
      x = end;
    }
  }

  // The perimeter from the final labels, one object's box at a time.
  std::vector<unsigned char> buffer;
  for (Object& o : out.objects) {
    const cv::Rect box(o.bboxX, o.bboxY, o.bboxWidth, o.bboxHeight);
    cv::Mat mask = scratchMat(buffer, box.height + 2, box.width + 2, CV_8U);
    mask.setTo(0);
    cv::Mat inner = mask(cv::Rect(1, 1, box.width, box.height));
    cv::compare(labels(box), cv::Scalar(static_cast<double>(o.id)), inner, cv::CMP_EQ);
    o.perimeter = contourLength(mask);
    o.circularity = o.perimeter > 0 ? 4.0 * std::numbers::pi * static_cast<double>(o.area) /
                                          (o.perimeter * o.perimeter)
                                    : 0.0;
  }
  countClasses(out);
}

void countClasses(Objects& out) {
  out.classes.clear();
  for (const std::int32_t level : out.levels) {
    std::vector<std::int64_t> areas;
    for (const Object& o : out.objects) {
      if (o.level == level) areas.push_back(o.area);
    }
    ClassCount c;
    c.level = level;
    c.count = static_cast<std::int64_t>(areas.size());
    if (areas.empty()) {
      c.medianArea = kNaN;
    } else {
      std::sort(areas.begin(), areas.end());
      const std::size_t n = areas.size();
      c.medianArea = n % 2 == 1 ? static_cast<double>(areas[n / 2])
                                : (static_cast<double>(areas[n / 2 - 1]) + static_cast<double>(areas[n / 2])) / 2.0;
    }
    out.classes.push_back(c);
  }
}

}  // namespace histseg::objects::detail
