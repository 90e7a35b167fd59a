#include "objects/objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "objects/class_map.hpp"
#include "objects/measure.hpp"
#include "objects/split.hpp"

namespace histseg::objects {
namespace {

// A provisional region: its bounding box and pixel count.
struct Region {
  cv::Rect box;
  std::int64_t area = 0;
};

void addRegions(const cv::Mat& stats, int count, int offsetX, int offsetY, std::vector<Region>& regions) {
  for (int c = 1; c < count; ++c) {
    const int* s = stats.ptr<int>(c);
    regions.push_back({cv::Rect(s[cv::CC_STAT_LEFT] + offsetX, s[cv::CC_STAT_TOP] + offsetY,
                                s[cv::CC_STAT_WIDTH], s[cv::CC_STAT_HEIGHT]),
                       s[cv::CC_STAT_AREA]});
  }
}

// Without joining, an object is a region of one class. The labelling of all chosen
// classes at once joins touching regions of different classes; each such mixed
// region is labelled again class by class inside its box. Regions of one class (most
// of them, when the classes do not touch) cost one pass over the image.
void separateClasses(const cv::Mat& index, cv::Mat& labels, std::size_t classes,
                     std::vector<Region>& regions) {
  std::vector<std::int16_t> classOf(regions.size(), 0);  // 0 unseen, -1 mixed
  for (int y = 0; y < labels.rows; ++y) {
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    const std::uint8_t* cls = index.ptr<std::uint8_t>(y);
    for (int x = 0; x < labels.cols; ++x) {
      if (row[x] == 0) continue;
      std::int16_t& c = classOf[static_cast<std::size_t>(row[x])];
      if (c == cls[x]) continue;
      c = c == 0 ? static_cast<std::int16_t>(cls[x]) : std::int16_t{-1};
    }
  }
  cv::Mat inLabel;
  cv::Mat inClass;
  cv::Mat pieces;
  cv::Mat stats;
  cv::Mat centroids;
  const std::size_t firstNew = regions.size();
  for (std::size_t label = 1; label < firstNew; ++label) {
    if (classOf[label] != -1) continue;
    const cv::Rect box = regions[label].box;
    const cv::Mat labelBox = labels(box);
    cv::compare(labelBox, cv::Scalar(static_cast<double>(label)), inLabel, cv::CMP_EQ);
    bool reused = false;
    for (std::size_t k = 1; k <= classes; ++k) {
      cv::compare(index(box), cv::Scalar(static_cast<double>(k)), inClass, cv::CMP_EQ);
      cv::bitwise_and(inClass, inLabel, inClass);
      if (cv::countNonZero(inClass) == 0) continue;
      const int count = cv::connectedComponentsWithStats(inClass, pieces, stats, centroids, 8, CV_32S);
      // The first piece keeps the region's label; the others are new labels.
      std::vector<std::int32_t> labelOf(static_cast<std::size_t>(count), 0);
      const std::size_t before = regions.size();
      addRegions(stats, count, box.x, box.y, regions);
      for (int c = 1; c < count; ++c) {
        if (!reused) {
          reused = true;
          labelOf[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(label);
          regions[label] = regions[before + static_cast<std::size_t>(c) - 1];
          regions[before + static_cast<std::size_t>(c) - 1].area = 0;  // a label never used
        } else {
          labelOf[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(before + static_cast<std::size_t>(c) - 1);
        }
      }
      for (int y = 0; y < box.height; ++y) {
        const std::int32_t* p = pieces.ptr<std::int32_t>(y);
        std::int32_t* out = labels.ptr<std::int32_t>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x) {
          if (p[x] != 0) out[x] = labelOf[static_cast<std::size_t>(p[x])];
        }
      }
    }
  }
}

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

Objects find(const ClassMapView& classMap, const Options& options, const GrayView* gray) {
  checkOptions(options);
  ClassMapView view = classMap;
  if (view.rowStride == 0) {
    view.rowStride = view.width * (view.type == Sample::UInt8 ? 1 : view.type == Sample::UInt16 ? 2 : 4);
  }
  detail::checkView(view);
  GrayView grayView;
  if (gray != nullptr) {
    grayView = *gray;
    if (grayView.rowStride == 0) grayView.rowStride = grayView.width;
    if (grayView.width != view.width || grayView.height != view.height) {
      throw std::invalid_argument("gray image: " + std::to_string(grayView.width) + " x " +
                                  std::to_string(grayView.height) + " pixels, the class map " +
                                  std::to_string(view.width) + " x " + std::to_string(view.height));
    }
    if (view.width > 0 && view.height > 0) {
      if (grayView.data == nullptr) throw std::invalid_argument("gray image: no data for a non-empty image");
      if (grayView.rowStride < grayView.width) {
        throw std::invalid_argument("gray image: a row stride of " + std::to_string(grayView.rowStride) +
                                    " bytes is shorter than a row of " + std::to_string(grayView.width) +
                                    " pixels");
      }
    }
  }

  Objects out;
  out.width = view.width;
  out.height = view.height;
  out.hasGray = gray != nullptr;
  out.pixelSize = options.pixelSize;
  const detail::LevelCounts counts = detail::countLevels(view);
  out.levels = detail::chooseLevels(counts, options);
  if (out.levels.size() > kMaxObjectClasses) {
    throw std::invalid_argument("objects: " + std::to_string(out.levels.size()) +
                                " classes chosen, at most " + std::to_string(kMaxObjectClasses));
  }
  const std::size_t pixels = view.width * view.height;
  out.labels.assign(pixels, 0);
  if (pixels == 0 || out.levels.empty()) {
    detail::countClasses(out);
    return out;
  }

  const int rows = static_cast<int>(view.height);
  const int cols = static_cast<int>(view.width);
  cv::Mat index(rows, cols, CV_8U);
  detail::writeClassIndex(view, out.levels, index.ptr<std::uint8_t>());
  // OpenCV labels into int32; the labels are stored as uint32, the same bytes.
  cv::Mat labels(rows, cols, CV_32S, out.labels.data());
  std::vector<Region> regions(1);
  {
    cv::Mat stats;
    cv::Mat centroids;
    const int count = cv::connectedComponentsWithStats(index, labels, stats, centroids, 8, CV_32S);
    regions.reserve(static_cast<std::size_t>(count));
    addRegions(stats, count, 0, 0, regions);
  }
  if (!options.join && out.levels.size() > 1) separateClasses(index, labels, out.levels.size(), regions);

  auto nextLabel = static_cast<std::int32_t>(regions.size());
  if (options.split) {
    std::vector<std::int64_t> areas;
    for (const Region& r : regions) {
      if (r.area > 0 && r.area >= options.minArea) areas.push_back(r.area);
    }
    out.minDistance = options.minDistance ? *options.minDistance : detail::defaultMinDistance(areas);
    detail::SplitScratch scratch;
    const auto provisional = static_cast<std::int32_t>(regions.size());
    for (std::int32_t label = 1; label < provisional; ++label) {
      const Region& r = regions[static_cast<std::size_t>(label)];
      // A region below the minimum area gives no object, split or not.
      if (r.area == 0 || r.area < options.minArea) continue;
      detail::splitRegion(labels, label, r.box, out.minDistance, nextLabel, scratch);
    }
  }
  detail::measureObjects(labels, nextLabel, index, gray != nullptr ? &grayView : nullptr, options, out);
  return out;
}

}  // namespace

ClassMapView classMapView(const std::uint8_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride) {
  return {data, Sample::UInt8, width, height, rowStride == 0 ? width : rowStride};
}

ClassMapView classMapView(const std::uint16_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride) {
  return {data, Sample::UInt16, width, height, rowStride == 0 ? width * 2 : rowStride};
}

ClassMapView classMapView(const std::int32_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride) {
  return {data, Sample::Int32, width, height, rowStride == 0 ? width * 4 : rowStride};
}

void checkOptions(const Options& options) {
  if (options.levels.size() > kMaxObjectClasses) {
    throw std::invalid_argument("objects: " + std::to_string(options.levels.size()) +
                                " levels listed, at most " + std::to_string(kMaxObjectClasses));
  }
  std::vector<std::int32_t> sorted = options.levels;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i] <= 0) {
      throw std::invalid_argument("objects: level " + std::to_string(sorted[i]) +
                                  " is no class (class levels are positive)");
    }
    if (i > 0 && sorted[i] == sorted[i - 1]) {
      throw std::invalid_argument("objects: level " + std::to_string(sorted[i]) + " listed twice");
    }
  }
  if (options.minDistance && *options.minDistance < 1) {
    throw std::invalid_argument("min-distance: " + std::to_string(*options.minDistance) +
                                " pixels; it must be at least 1");
  }
  if (options.minArea < 0) {
    throw std::invalid_argument("min-area: " + std::to_string(options.minArea) +
                                " pixels; it must not be negative");
  }
  if (options.pixelSize && !finitePositive(*options.pixelSize)) {
    throw std::invalid_argument("pixel-size: " + std::to_string(*options.pixelSize) +
                                " micrometres; it must be a positive number");
  }
}

Objects findObjects(const ClassMapView& classMap, const Options& options, const GrayView* gray) {
  try {
    return find(classMap, options, gray);
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
    throw std::runtime_error(std::string("objects: OpenCV failed: ") + e.what());
  }
}

}  // namespace histseg::objects
