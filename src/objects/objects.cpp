#include "objects/objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "objects/class_map.hpp"
#include "objects/measure.hpp"
#include "objects/runs.hpp"
#include "objects/split.hpp"

namespace histseg::objects {
namespace {

// A provisional region: its bounding box and pixel count.
struct Region {
  cv::Rect box;
  std::int64_t area = 0;
};

// A provisional region grows its box and area by a run of pixels [x0, x1] of row y.
void grow(Region& r, int x0, int x1, int y) {
  if (r.area == 0) {
    r.box = cv::Rect(x0, y, x1 - x0 + 1, 1);
  } else {
    const int left = std::min(r.box.x, x0);
    const int right = std::max(r.box.x + r.box.width - 1, x1);
    r.box = cv::Rect(left, r.box.y, right - left + 1, y - r.box.y + 1);
  }
  r.area += x1 - x0 + 1;
}

// The boxes and areas of the regions are gathered here rather than asked of OpenCV:
// in OpenCV 4.6 the statistics of connectedComponentsWithStats cost four to six times
// the labelling itself (3 us to label a 50 x 50 box, 12-20 us with statistics), and
// the pass that needs them reads every label anyway. With `index`, also each region's
// class: its class index, or -1 when it holds pixels of more than one class.
std::vector<Region> gatherRegions(const cv::Mat& labels, int count, const cv::Mat* index,
                                  std::vector<std::int16_t>* classOf) {
  std::vector<Region> regions(static_cast<std::size_t>(count));
  if (classOf != nullptr) classOf->assign(regions.size(), 0);
  for (int y = 0; y < labels.rows; ++y) {
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    const std::uint8_t* cls = index != nullptr ? index->ptr<std::uint8_t>(y) : nullptr;
    int x = 0;
    while (x < labels.cols) {
      const std::int32_t label = row[x];
      const int end = static_cast<int>(
          detail::runEnd(row, static_cast<std::size_t>(x), static_cast<std::size_t>(labels.cols)));
      if (label != 0) {
        grow(regions[static_cast<std::size_t>(label)], x, end - 1, y);
        if (classOf != nullptr) {
          std::int16_t& c = (*classOf)[static_cast<std::size_t>(label)];
          for (int i = x; i < end && c != -1; ++i) {
            if (c != cls[i]) c = c == 0 ? static_cast<std::int16_t>(cls[i]) : std::int16_t{-1};
          }
        }
      }
      x = end;
    }
  }
  return regions;
}

// Without joining, an object is a region of one class. The labelling of all chosen
// classes at once joins touching regions of different classes; each such mixed
// region is labelled again, class by class, inside its box. Regions of one class
// (most of them, when the classes do not touch) cost nothing more.
//
// A class with fewer pixels in the region than the minimum area gives only pieces
// that are dropped: its pixels become background without being labelled.
void separateClasses(const cv::Mat& index, cv::Mat& labels, std::size_t classes, std::int64_t minArea,
                     const std::vector<std::int16_t>& classOf, std::vector<Region>& regions) {
  std::vector<unsigned char> classBuffer, maskBuffer, pieceBuffer;
  std::vector<std::int64_t> present(classes + 1);
  const std::size_t firstNew = regions.size();
  for (std::size_t label = 1; label < firstNew; ++label) {
    if (classOf[label] != -1) continue;
    const cv::Rect box = regions[label].box;
    // The region's class indices inside its box, 0 elsewhere; the region's pixels
    // become background until a piece of a class large enough claims them.
    cv::Mat own = detail::scratchMat(classBuffer, box.height, box.width, CV_8U);
    std::fill(present.begin(), present.end(), 0);
    for (int y = 0; y < box.height; ++y) {
      std::int32_t* row = labels.ptr<std::int32_t>(box.y + y) + box.x;
      const std::uint8_t* cls = index.ptr<std::uint8_t>(box.y + y) + box.x;
      std::uint8_t* out = own.ptr<std::uint8_t>(y);
      for (int x = 0; x < box.width; ++x) {
        const bool mine = row[x] == static_cast<std::int32_t>(label);
        out[x] = mine ? cls[x] : 0;
        row[x] = mine ? 0 : row[x];
        ++present[out[x]];
      }
    }
    cv::Mat mask = detail::scratchMat(maskBuffer, box.height, box.width, CV_8U);
    cv::Mat pieces = detail::scratchMat(pieceBuffer, box.height, box.width, CV_32S);
    bool reused = false;
    for (std::size_t k = 1; k <= classes; ++k) {
      if (present[k] == 0 || present[k] < minArea) continue;
      // The class's mask, written here: cv::compare with a scalar costs more than
      // the comparison itself on a box this small.
      for (int y = 0; y < box.height; ++y) {
        const std::uint8_t* cls = own.ptr<std::uint8_t>(y);
        std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        for (int x = 0; x < box.width; ++x) m[x] = cls[x] == static_cast<std::uint8_t>(k) ? 255 : 0;
      }
      const int count = cv::connectedComponents(mask, pieces, 8, CV_32S);
      // The first piece keeps the region's label; the others are new labels.
      std::vector<std::int32_t> labelOf(static_cast<std::size_t>(count), 0);
      for (int c = 1; c < count; ++c) {
        if (!reused) {
          reused = true;
          labelOf[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(label);
          regions[label] = Region{};
        } else {
          labelOf[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(regions.size());
          regions.emplace_back();
        }
      }
      for (int y = 0; y < box.height; ++y) {
        const std::int32_t* p = pieces.ptr<std::int32_t>(y);
        std::int32_t* out = labels.ptr<std::int32_t>(box.y + y) + box.x;
        int x = 0;
        while (x < box.width) {
          const std::int32_t piece = p[x];
          const int end = static_cast<int>(
              detail::runEnd(p, static_cast<std::size_t>(x), static_cast<std::size_t>(box.width)));
          if (piece != 0) {
            const std::int32_t l = labelOf[static_cast<std::size_t>(piece)];
            grow(regions[static_cast<std::size_t>(l)], box.x + x, box.x + end - 1, box.y + y);
            std::fill(out + x, out + end, l);
          }
          x = end;
        }
      }
    }
  }
}

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// The gray image's view with its stride filled in, checked against the class map's
// size; throws std::invalid_argument when it does not fit.
GrayView checkedGray(const GrayView& gray, const ClassMapView& view) {
  GrayView grayView = gray;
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
  return grayView;
}

// Splits every region of at least the minimum area, numbering the pieces from
// regions.size() on; returns the next free label and sets out.minDistance.
std::int32_t splitRegions(cv::Mat& labels, const std::vector<Region>& regions, const Options& options,
                          Objects& out) {
  auto nextLabel = static_cast<std::int32_t>(regions.size());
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
  return nextLabel;
}

Objects find(const ClassMapView& classMap, const Options& options, const GrayView* gray) {
  checkOptions(options);
  ClassMapView view = classMap;
  if (view.rowStride == 0) {
    view.rowStride = view.width * (view.type == Sample::UInt8 ? 1 : view.type == Sample::UInt16 ? 2 : 4);
  }
  detail::checkView(view);
  const GrayView grayView = gray != nullptr ? checkedGray(*gray, view) : GrayView{};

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
  const int count = cv::connectedComponents(index, labels, 8, CV_32S);
  // The regions' boxes and areas are needed to separate the classes, to split and to
  // pass over regions too small to matter; without any of that the measuring pass
  // alone reads the labels.
  const bool separate = !options.join && out.levels.size() > 1;
  std::vector<Region> regions;
  const bool gathered = separate || options.split || options.minArea > 1;
  if (gathered) {
    std::vector<std::int16_t> classOf;
    regions = gatherRegions(labels, count, separate ? &index : nullptr, separate ? &classOf : nullptr);
    if (separate) separateClasses(index, labels, out.levels.size(), options.minArea, classOf, regions);
  } else {
    regions.resize(static_cast<std::size_t>(count));
  }
  const std::int32_t nextLabel = options.split ? splitRegions(labels, regions, options, out)
                                               : static_cast<std::int32_t>(regions.size());
  std::vector<std::uint8_t> small(gathered ? regions.size() : 0);
  for (std::size_t label = 1; label < small.size(); ++label) {
    small[label] = regions[label].area < options.minArea ? 1 : 0;
  }
  detail::measureObjects(labels, nextLabel, small, index, gray != nullptr ? &grayView : nullptr, options,
                         out);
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
