#include "objects/measure.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>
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
  std::uint64_t sumSample = 0;
  std::uint64_t sumSample2 = 0;
  std::int32_t minX = 0;
  std::int32_t maxX = 0;
  std::int32_t minY = 0;
  std::int32_t maxY = 0;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double outerPerimeter(cv::Mat& mask) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  constexpr int kHalf = 2;  // the moving average takes 2 * kHalf + 1 points
  double length = 0;
  for (const std::vector<cv::Point>& c : contours) {
    const auto n = static_cast<int>(c.size());
    // The half pixel out to the pixels' edges: a closed curve moved out by 1/2
    // grows by 2 pi / 2.
    length += std::numbers::pi;
    if (n < 2) continue;
    const bool smooth = n >= 2 * kHalf + 1;
    const auto point = [&](int i) {
      if (!smooth) return cv::Point2d(c[static_cast<std::size_t>(i % n)]);
      cv::Point2d sum(0, 0);
      for (int j = i - kHalf; j <= i + kHalf; ++j) sum += cv::Point2d(c[static_cast<std::size_t>((j + n) % n)]);
      return sum / (2 * kHalf + 1);
    };
    cv::Point2d previous = point(n - 1);
    for (int i = 0; i < n; ++i) {
      const cv::Point2d here = point(i);
      length += std::hypot(here.x - previous.x, here.y - previous.y);
      previous = here;
    }
  }
  return length;
}

namespace {

// The tallies of every label not marked in `skip`, and the labels in raster order of
// their first pixel. `votes` (classes per label, when joining) counts each label's
// pixels per class (pixels of no chosen class, in its holes, have no vote).
std::vector<std::int32_t> tallyLabels(const cv::Mat& labels, const MeasureInput& in,
                                      const std::vector<std::uint8_t>& skip, std::size_t classes,
                                      std::vector<Tally>& tally, std::vector<std::uint32_t>& votes) {
  const cv::Mat& index = in.index;
  const Gray8View* gray = in.gray;
  const int width = labels.cols;
  std::vector<std::int32_t> order;
  for (int y = 0; y < labels.rows; ++y) {
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    const std::uint8_t* cls = index.ptr<std::uint8_t>(y);
    const std::uint8_t* g =
        gray != nullptr ? gray->data + static_cast<std::size_t>(y) * gray->rowStride : nullptr;
    const auto* w = in.samples != nullptr
                        ? reinterpret_cast<const std::uint16_t*>(
                              reinterpret_cast<const unsigned char*>(in.samples->data) +
                              static_cast<std::size_t>(y) * in.samples->rowStride)
                        : nullptr;
    int x = 0;
    while (x < width) {
      const std::int32_t label = row[x];
      const int end =
          static_cast<int>(runEnd(row, static_cast<std::size_t>(x), static_cast<std::size_t>(width)));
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
      if (w != nullptr) {
        std::uint64_t s = 0;
        std::uint64_t s2 = 0;
        for (int i = x; i < end; ++i) {
          const std::uint64_t v = w[i];
          s += v;
          s2 += v * v;
        }
        t.sumSample += s;
        t.sumSample2 += s2;
      }
      if (!votes.empty()) {
        std::uint32_t* v = votes.data() + static_cast<std::size_t>(label) * classes;
        for (int i = x; i < end; ++i) {
          if (cls[i] != 0) ++v[cls[i] - 1];
        }
      }
      x = end;
    }
  }
  return order;
}

// The measurements of one object from its tally; its id and level are the caller's.
// The mean and population standard deviation of `n` values from their sums:
// n * sum(v^2) - sum(v)^2 is exact in 128 bits, so the variance is rounded once.
std::pair<double, double> spread(std::int64_t n, std::uint64_t sum, std::uint64_t sum2) {
  const auto count = static_cast<unsigned __int128>(n);
  const unsigned __int128 s = count * sum2 - static_cast<unsigned __int128>(sum) * sum;
  const auto area = static_cast<double>(n);
  return {static_cast<double>(sum) / area, std::sqrt(static_cast<double>(s) / (area * area))};
}

void measure(const Tally& t, bool border, bool withGray, bool withSamples, const Options& options,
             Object& o) {
  o.area = t.area;
  const auto area = static_cast<double>(t.area);
  o.diameter = std::sqrt(4.0 * area / std::numbers::pi);
  o.centroidX = static_cast<double>(t.sumX) / area;
  o.centroidY = static_cast<double>(t.sumY) / area;
  o.bboxX = t.minX;
  o.bboxY = t.minY;
  o.bboxWidth = t.maxX - t.minX + 1;
  o.bboxHeight = t.maxY - t.minY + 1;
  if (withGray) {
    std::tie(o.meanGray8, o.sdGray8) = spread(t.area, t.sumGray, t.sumGray2);
    if (withSamples) {
      std::tie(o.meanGray, o.sdGray) = spread(t.area, t.sumSample, t.sumSample2);
    } else {
      o.meanGray = o.meanGray8;
      o.sdGray = o.sdGray8;
    }
  } else {
    o.meanGray = o.meanGray8 = kNaN;
    o.sdGray = o.sdGray8 = kNaN;
  }
  o.border = border;
  if (options.pixelSize) {
    o.areaUm2 = area * *options.pixelSize * *options.pixelSize;
    o.diameterUm = o.diameter * *options.pixelSize;
  } else {
    o.areaUm2 = kNaN;
    o.diameterUm = kNaN;
  }
}

// Every label replaced by its object's id (0 for the labels dropped).
void renumber(cv::Mat& labels, const std::vector<std::uint32_t>& finalId) {
  const auto width = static_cast<std::size_t>(labels.cols);
  for (int y = 0; y < labels.rows; ++y) {
    std::int32_t* row = labels.ptr<std::int32_t>(y);
    std::size_t x = 0;
    while (x < width) {
      const std::size_t end = runEnd(row, x, width);
      if (row[x] != 0)
        std::fill(row + x, row + end, static_cast<std::int32_t>(finalId[static_cast<std::size_t>(row[x])]));
      x = end;
    }
  }
}

// The perimeter from the final labels, one object's box at a time.
void measurePerimeters(cv::Mat& labels, std::vector<Object>& objects) {
  std::vector<unsigned char> buffer;
  for (Object& o : objects) {
    const cv::Rect box(o.bboxX, o.bboxY, o.bboxWidth, o.bboxHeight);
    cv::Mat mask = framedMask(labels, box, static_cast<std::int32_t>(o.id), buffer);
    o.perimeter = outerPerimeter(mask);
    o.circularity = o.perimeter > 0
                        ? 4.0 * std::numbers::pi * static_cast<double>(o.area) / (o.perimeter * o.perimeter)
                        : 0.0;
  }
}

}  // namespace

void measureObjects(cv::Mat& labels, std::int32_t labelCount, const MeasureInput& in,
                    const Options& options, Objects& out) {
  const int width = labels.cols;
  const int height = labels.rows;
  const std::size_t classes = in.classLevels.size();
  const bool vote = (options.join || options.levels.empty()) && classes > 1;
  const auto count = static_cast<std::size_t>(labelCount);

  // Labels known to be too small are passed over like the background (and become
  // background in the renumbering): most specks cost nothing but their runs.
  std::vector<std::uint8_t> skip(count, 0);
  std::copy(in.small.begin(),
            in.small.begin() + static_cast<std::ptrdiff_t>(std::min(in.small.size(), count)), skip.begin());
  skip[0] = 1;
  std::vector<Tally> tally(count);
  std::vector<std::uint32_t> votes(vote ? count * classes : 0);
  const std::vector<std::int32_t> order = tallyLabels(labels, in, skip, classes, tally, votes);

  std::vector<std::uint32_t> finalId(count, 0);
  out.objects.clear();
  for (const std::int32_t label : order) {
    const Tally& t = tally[static_cast<std::size_t>(label)];
    const bool border = t.minX == 0 || t.minY == 0 || t.maxX == width - 1 || t.maxY == height - 1;
    if (t.area < out.minArea) {
      ++out.droppedSmall;
      continue;
    }
    if (options.dropBorder && border) {
      ++out.droppedBorder;
      continue;
    }
    Object o;
    o.id = static_cast<std::uint32_t>(out.objects.size() + 1);
    const std::int16_t own = in.classOf[static_cast<std::size_t>(label)];
    std::size_t k = own > 0 ? static_cast<std::size_t>(own - 1) : 0;
    if (own <= 0 && vote) {
      const std::uint32_t* v = votes.data() + static_cast<std::size_t>(label) * classes;
      k = static_cast<std::size_t>(std::max_element(v, v + classes) - v);  // the first of the largest
    }
    o.level = in.classLevels[k];
    if (own <= 0 && vote && votes[static_cast<std::size_t>(label) * classes + k] == 0) {
      o.level = out.levels.empty() ? in.classLevels[0] : out.levels[0];  // only holes and specks
    }
    measure(t, border, in.gray != nullptr, in.samples != nullptr, options, o);
    finalId[static_cast<std::size_t>(label)] = o.id;
    out.objects.push_back(o);
  }
  renumber(labels, finalId);
  measurePerimeters(labels, out.objects);
  countClasses(out);
}

}  // namespace histseg::objects::detail

namespace histseg::objects {

double medianArea(std::vector<std::int64_t> areas) {
  if (areas.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(areas.begin(), areas.end());
  const std::size_t n = areas.size();
  return n % 2 == 1 ? static_cast<double>(areas[n / 2])
                    : (static_cast<double>(areas[n / 2 - 1]) + static_cast<double>(areas[n / 2])) / 2.0;
}

}  // namespace histseg::objects

namespace histseg::objects::detail {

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
    c.medianArea = medianArea(std::move(areas));
    out.classes.push_back(c);
  }
}

}  // namespace histseg::objects::detail
