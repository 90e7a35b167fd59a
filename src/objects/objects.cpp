#include "objects/objects.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "objects/class_map.hpp"
#include "objects/measure.hpp"
#include "objects/runs.hpp"
#include "objects/split.hpp"
#include "objects/window.hpp"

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

// The pieces of every class: 8-connected regions of one class. The labelling of all
// chosen classes at once joins touching regions of different classes; each such
// mixed region is labelled again, class by class, inside its box. Regions of one
// class (most of them, when the classes do not touch) cost nothing more. `classOf`
// gets the class index of every piece.
void separateClasses(const cv::Mat& index, cv::Mat& labels, std::size_t classes,
                     std::vector<std::int16_t>& classOf, std::vector<Region>& regions) {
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
      if (present[k] == 0) continue;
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
          classOf[label] = static_cast<std::int16_t>(k);
        } else {
          labelOf[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(regions.size());
          regions.emplace_back();
          classOf.push_back(static_cast<std::int16_t>(k));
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

// The last index of the run that starts at x, for a loop that steps past it.
template <typename T>
int skipRun(const T* row, int x, int cols) {
  const std::size_t end =
      detail::runEnd(row, static_cast<std::size_t>(x), static_cast<std::size_t>(cols));
  return static_cast<int>(end) - 1;
}

bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// The gray image's view with its stride filled in, checked against the class map's
// size; throws std::invalid_argument when it does not fit.
Gray8View checkedGray(const Gray8View& gray, const ClassMapView& view) {
  Gray8View grayView = gray;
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

// The minimum area from the data: kMinAreaFraction of the reference area, the area
// of the region that holds the middle pixel when the pixels of the regions of at
// least kDefaultMinArea pixels are ranked by the area of their region (so neither a
// multitude of specks nor a few clumps moves it far), rounded to nearest, at least
// kDefaultMinArea.
std::int64_t minAreaOf(const std::vector<Region>& regions) {
  std::vector<std::int64_t> areas;
  std::int64_t total = 0;
  for (const Region& r : regions) {
    if (r.area >= kDefaultMinArea) areas.push_back(r.area), total += r.area;
  }
  std::sort(areas.begin(), areas.end());
  std::int64_t reference = 0;
  std::int64_t below = 0;
  for (const std::int64_t area : areas) {
    below += area;
    if (2 * below >= total) {
      reference = area;
      break;
    }
  }
  return std::max(kDefaultMinArea,
                  static_cast<std::int64_t>(std::llround(kMinAreaFraction * static_cast<double>(reference))));
}

// The speck classes (flags by class index, 1-based): those with fewer than half of
// their pixels in regions of at least `minArea` pixels. With `solid`, also those
// fewer than a tenth of whose pixels in such regions are interior (the pixel and its
// eight neighbours all labelled): a field of noise joins into pieces of any size,
// but they are nets of threads, hardly ever three pixels thick, while a disc of
// radius 3 has 13 interior pixels of 29 and a cell three pixels wide one in three.
std::vector<std::uint8_t> speckClasses(const cv::Mat& index, const cv::Mat& labels,
                                       const std::vector<Region>& regions, std::size_t classes,
                                       std::int64_t minArea, bool solid) {
  std::vector<std::int64_t> total(classes + 1, 0), large(classes + 1, 0), core(classes + 1, 0);
  const int cols = labels.cols;
  for (int y = 0; y < index.rows; ++y) {
    const std::uint8_t* cls = index.ptr<std::uint8_t>(y);
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    const bool inner = solid && y > 0 && y + 1 < index.rows;
    const std::int32_t* up = inner ? labels.ptr<std::int32_t>(y - 1) : nullptr;
    const std::int32_t* down = inner ? labels.ptr<std::int32_t>(y + 1) : nullptr;
    for (int x = 0; x < cols; ++x) {
      if (row[x] == 0) {
        // Past the run of background, less the step the loop takes.
        x = skipRun(row, x, cols);
        continue;
      }
      ++total[cls[x]];
      if (regions[static_cast<std::size_t>(row[x])].area < minArea) continue;
      ++large[cls[x]];
      if (!inner || x == 0 || x + 1 == cols) continue;
      const bool in = up[x - 1] != 0 && up[x] != 0 && up[x + 1] != 0 && row[x - 1] != 0 &&
                      row[x + 1] != 0 && down[x - 1] != 0 && down[x] != 0 && down[x + 1] != 0;
      core[cls[x]] += in ? 1 : 0;
    }
  }
  std::vector<std::uint8_t> speck(classes + 1, 0);
  for (std::size_t k = 1; k <= classes; ++k) {
    const bool few = 2 * large[k] < total[k] || (solid && 10 * core[k] < large[k]);
    speck[k] = total[k] > 0 && few ? 1 : 0;
  }
  return speck;
}

// A pixel of a speck class stays only where most of its eight neighbours (five or
// more) are of the chosen classes: inside a cell whose pixels noise scatters over
// classes it is kept, the hairs and specks it adds to a cell's outline from the
// background around are not. Decided on the index as it was (two rows kept). A
// pixel trimmed also leaves `labels` (the regions of the index before), and its
// region is marked in `trimmed`.
void trimSpecks(cv::Mat& index, const std::vector<std::uint8_t>& speck, cv::Mat& labels,
                std::vector<std::uint8_t>& trimmed) {
  const int cols = index.cols;
  std::vector<std::uint8_t> above(static_cast<std::size_t>(cols) + 2, 0), here(above.size(), 0);
  const auto fg = [](const std::uint8_t* r, int x) { return r[x] != 0 ? 1 : 0; };
  for (int y = 0; y < index.rows; ++y) {
    std::uint8_t* row = index.ptr<std::uint8_t>(y);
    std::copy(row, row + cols, here.begin() + 1);
    const std::uint8_t* below = y + 1 < index.rows ? index.ptr<std::uint8_t>(y + 1) : nullptr;
    for (int x = 0; x < cols; ++x) {
      if (row[x] == 0) {
        x = skipRun(row, x, cols);
        continue;
      }
      if (speck[here[static_cast<std::size_t>(x) + 1]] == 0) continue;
      int n = fg(above.data(), x) + fg(above.data(), x + 1) + fg(above.data(), x + 2) + fg(here.data(), x) +
              fg(here.data(), x + 2);
      if (below != nullptr) {
        n += (x > 0 ? fg(below, x - 1) : 0) + fg(below, x) + (x + 1 < cols ? fg(below, x + 1) : 0);
      }
      if (n < 5) {
        row[x] = 0;
        std::int32_t& label = labels.ptr<std::int32_t>(y)[x];
        trimmed[static_cast<std::size_t>(label)] = 1;
        label = 0;
      }
    }
    std::swap(above, here);
  }
}

// What is left of the regions once the speck classes are trimmed (the pixels
// trimmed gone from `labels`, their regions marked in `trimmed`): a region that lost
// any is labelled again inside its box, where it may fall into pieces (the first
// keeps its label, the others are new labels); no two regions ever join. Labelling
// only the boxes of the regions trimmed costs a fraction of labelling the image.
void relabelTrimmed(cv::Mat& labels, const std::vector<std::uint8_t>& trimmed,
                    std::vector<Region>& regions) {
  std::vector<unsigned char> maskBuffer, pieceBuffer;
  const std::size_t firstNew = regions.size();
  for (std::size_t label = 1; label < firstNew; ++label) {
    if (trimmed[label] == 0) continue;
    const cv::Rect box = regions[label].box;
    const auto own = static_cast<std::int32_t>(label);
    cv::Mat mask = detail::scratchMat(maskBuffer, box.height, box.width, CV_8U);
    for (int y = 0; y < box.height; ++y) {
      const std::int32_t* row = labels.ptr<std::int32_t>(box.y + y) + box.x;
      std::uint8_t* m = mask.ptr<std::uint8_t>(y);
      for (int x = 0; x < box.width; ++x) m[x] = row[x] == own ? 255 : 0;
    }
    cv::Mat pieces = detail::scratchMat(pieceBuffer, box.height, box.width, CV_32S);
    const int count = cv::connectedComponents(mask, pieces, 8, CV_32S);
    std::vector<std::int32_t> labelOf(static_cast<std::size_t>(std::max(count, 1)), 0);
    regions[label] = Region{};
    for (int c = 1; c < count; ++c) {
      const auto next = static_cast<std::int32_t>(regions.size());
      labelOf[static_cast<std::size_t>(c)] = c == 1 ? own : next;
      if (c > 1) regions.emplace_back();
    }
    for (int y = 0; y < box.height; ++y) {
      const std::int32_t* p = pieces.ptr<std::int32_t>(y);
      std::int32_t* out = labels.ptr<std::int32_t>(box.y + y) + box.x;
      const auto width = static_cast<std::size_t>(box.width);
      for (std::size_t x = 0; x < width;) {
        const std::size_t end = detail::runEnd(p, x, width);
        if (p[x] != 0) {
          const std::int32_t l = labelOf[static_cast<std::size_t>(p[x])];
          const int x0 = box.x + static_cast<int>(x);
          const int x1 = x0 + static_cast<int>(end - x) - 1;
          grow(regions[static_cast<std::size_t>(l)], x0, x1, box.y + y);
          std::fill(out + x, out + end, l);
        }
        x = end;
      }
    }
  }
}

// A region with fewer than `minArea` pixels of classes other than the speck classes
// is no object: it is cleared from the labels (counted in out.droppedSpecks when it
// was large enough otherwise). The speck classes' pixels leave the class index, so
// that they give no object its class; those in the regions kept stay in them.
void dropSpecks(cv::Mat& index, cv::Mat& labels, const std::vector<std::uint8_t>& speck,
                std::vector<Region>& regions, const detail::Forced* forced, Objects& out) {
  std::vector<std::int64_t> solid(regions.size(), 0);
  for (int y = 0; y < index.rows; ++y) {
    std::uint8_t* cls = index.ptr<std::uint8_t>(y);
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    for (int x = 0; x < index.cols; ++x) {
      // Off the chosen classes nothing is labelled: the labels came from the index.
      if (cls[x] == 0) {
        x = skipRun(cls, x, index.cols);
        continue;
      }
      if (speck[cls[x]] != 0) {
        cls[x] = 0;
      } else if (row[x] != 0) {
        ++solid[static_cast<std::size_t>(row[x])];
      }
    }
  }
  for (std::size_t label = 1; label < regions.size(); ++label) {
    Region& r = regions[label];
    if (r.area == 0 || solid[label] >= out.minArea) continue;
    if (r.area >= out.minArea && (forced == nullptr || detail::owns(*forced, labels, r.box, label))) {
      ++out.droppedSpecks;
    }
    for (int y = r.box.y; y < r.box.y + r.box.height; ++y) {
      std::int32_t* row = labels.ptr<std::int32_t>(y);
      for (int x = r.box.x; x < r.box.x + r.box.width; ++x) {
        if (row[x] == static_cast<std::int32_t>(label)) row[x] = 0;
      }
    }
    r = Region{};
  }
}

// Every region takes the pixels it encloses: those of its box that no four-connected
// path of other pixels joins to the box's frame (a hole, whatever its classes; a
// region inside a hole is taken whole). Areas follow, exactly.
void fillHoles(cv::Mat& labels, std::vector<Region>& regions) {
  std::vector<unsigned char> buffer;
  for (std::size_t label = 1; label < regions.size(); ++label) {
    const Region r = regions[label];
    if (r.area == 0 || r.box.width < 3 || r.box.height < 3) continue;
    const auto own = static_cast<std::int32_t>(label);
    cv::Mat mask = detail::framedMask(labels, r.box, own, buffer);
    cv::floodFill(mask, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
    for (int y = 0; y < r.box.height; ++y) {
      const std::uint8_t* m = mask.ptr<std::uint8_t>(y + 1) + 1;
      std::int32_t* row = labels.ptr<std::int32_t>(r.box.y + y) + r.box.x;
      for (int x = 0; x < r.box.width; ++x) {
        if (m[x] != 0) continue;
        if (row[x] != 0) --regions[static_cast<std::size_t>(row[x])].area;
        row[x] = own;
        ++regions[label].area;
      }
    }
  }
}

// The samples' view with its stride filled in, checked against the class map's size.
SampleView checkedSamples(const SampleView& samples, const ClassMapView& view) {
  SampleView v = samples;
  if (v.rowStride == 0) v.rowStride = v.width * 2;
  if (v.width != view.width || v.height != view.height) {
    throw std::invalid_argument("samples: " + std::to_string(v.width) + " x " + std::to_string(v.height) +
                                " pixels, the class map " + std::to_string(view.width) + " x " +
                                std::to_string(view.height));
  }
  if (view.width > 0 && view.height > 0) {
    if (v.data == nullptr) throw std::invalid_argument("samples: no data for a non-empty image");
    if (v.rowStride < v.width * 2 || v.rowStride % 2 != 0 ||
        reinterpret_cast<std::uintptr_t>(v.data) % 2 != 0) {
      throw std::invalid_argument("samples: a row stride of " + std::to_string(v.rowStride) +
                                  " bytes does not hold aligned rows of " + std::to_string(v.width) +
                                  " samples");
    }
  }
  return v;
}

// Splits every region of at least the minimum area, numbering the pieces from
// regions.size() on (each piece of the region's class); returns the next free label
// and sets out.splitHeight and out.minDistance.
std::int32_t splitRegions(cv::Mat& labels, const std::vector<Region>& regions, const Options& options,
                          std::vector<std::int16_t>& classOf, Objects& out) {
  auto nextLabel = static_cast<std::int32_t>(regions.size());
  std::vector<std::int64_t> areas;
  for (const Region& r : regions) {
    if (r.area > 0 && r.area >= out.minArea) areas.push_back(r.area);
  }
  out.splitHeight = options.splitHeight ? *options.splitHeight : detail::defaultSplitHeight(areas);
  out.minDistance = options.minDistance.value_or(0);
  detail::SplitScratch scratch;
  const auto provisional = static_cast<std::int32_t>(regions.size());
  for (std::int32_t label = 1; label < provisional; ++label) {
    const Region& r = regions[static_cast<std::size_t>(label)];
    // A region below the minimum area gives no object, split or not.
    if (r.area == 0 || r.area < out.minArea) continue;
    detail::splitRegion(labels, label, r.box, out.splitHeight, out.minDistance, nextLabel, scratch);
    classOf.resize(static_cast<std::size_t>(nextLabel), classOf[static_cast<std::size_t>(label)]);
  }
  return nextLabel;
}

// The labels of the chosen classes' regions in `labels`, their boxes and areas, and
// the class of each (-1 where one label spans classes: with join, or with the
// classes of a side, which are taken together).
struct Labelled {
  std::vector<Region> regions;
  std::vector<std::int16_t> classOf;
};

// Whether the background spreads into the classes labelled: one region of them
// reaches the image's edge, reaches across at least half of its width or height,
// and holds at least a quarter of their pixels. That is the brighter (or darker)
// part of an uneven background running around the objects, or a field of noise
// joined into one net, not an object to count; a cell cut by the edge is seldom half
// as wide as the image.
bool backgroundSpreads(const std::vector<Region>& regions, int cols, int rows) {
  std::int64_t total = 0;
  const Region* largest = &regions.front();
  for (const Region& r : regions) {
    total += r.area;
    if (r.area > largest->area) largest = &r;
  }
  if (largest->area == 0) return false;
  const cv::Rect& b = largest->box;
  const bool edge = b.x == 0 || b.y == 0 || b.x + b.width == cols || b.y + b.height == rows;
  const bool across = 2 * b.width >= cols || 2 * b.height >= rows;
  return edge && across && 4 * largest->area >= total;
}

// Labels the classes of a side, and while the background spreads into them, gives
// the background the class next to it (out.backgroundLevels) and labels the others
// again: the regions of what is left. When the whole side goes to the background,
// the objects are sought on the other side (`counts` gives its classes) the same
// way: the side chosen by its interior pixels was then the background's other part,
// such as the bright lumen and glass around tissue whose nuclei are the darker side.
std::vector<Region> labelSide(const ClassMapView& view, const detail::LevelCounts& counts,
                              cv::Mat& index, cv::Mat& labels, detail::Choice& choice,
                              bool& turned, Objects& out) {
  std::vector<Region> regions =
      gatherRegions(labels, cv::connectedComponents(index, labels, 8, CV_32S), nullptr, nullptr);
  while (!choice.levels.empty() && backgroundSpreads(regions, index.cols, index.rows)) {
    const auto nearest = choice.name == "darker" ? choice.levels.end() - 1 : choice.levels.begin();
    out.backgroundLevels.push_back(*nearest);
    choice.levels.erase(nearest);
    if (choice.levels.empty() && !turned) {
      turned = true;
      detail::Choice opposite = detail::otherSide(counts, choice);
      if (opposite.levels.size() <= kMaxObjectClasses) choice = std::move(opposite);
    }
    detail::writeClassIndex(view, choice.levels, index.ptr<std::uint8_t>());
    regions = gatherRegions(labels, cv::connectedComponents(index, labels, 8, CV_32S), nullptr, nullptr);
  }
  std::sort(out.backgroundLevels.begin(), out.backgroundLevels.end());
  return regions;
}

Labelled labelRegions(const ClassMapView& view, const detail::LevelCounts& counts,
                      cv::Mat& index, cv::Mat& labels, detail::Choice& choice,
                      const Options& options, const detail::Forced* forced, Objects& out) {
  Labelled l;
  const bool bySide = options.levels.empty();
  const bool autoSide = bySide && options.side == Side::Auto && forced == nullptr;
  bool turned = false;
  if (autoSide) {
    l.regions = labelSide(view, counts, index, labels, choice, turned, out);
    out.choice = choice.name;
  } else if (!bySide && choice.levels.size() > 1 && !options.join) {
    const int count = cv::connectedComponents(index, labels, 8, CV_32S);
    l.regions = gatherRegions(labels, count, &index, &l.classOf);
    separateClasses(index, labels, choice.levels.size(), l.classOf, l.regions);
  } else {
    l.regions = gatherRegions(labels, cv::connectedComponents(index, labels, 8, CV_32S), nullptr, nullptr);
  }
  std::size_t classes = choice.levels.size();
  if (l.classOf.empty()) l.classOf.assign(l.regions.size(), classes == 1 ? 1 : -1);
  out.minArea = options.minArea ? *options.minArea : minAreaOf(l.regions);
  std::vector<std::uint8_t> speck(classes + 1, 0);
  // Under auto a class of threads of noise is a speck class too, unless the user
  // sets the minimum area (then every region of that size counts). A window of a
  // tiled run takes the whole map's speck classes.
  const bool judge = bySide && options.side == Side::Auto;
  if (forced != nullptr) {
    for (std::size_t k = 1; k <= classes; ++k) {
      const auto& given = forced->speckLevels;
      speck[k] = std::find(given.begin(), given.end(), choice.levels[k - 1]) != given.end() ? 1 : 0;
    }
  } else if (bySide) {
    speck = speckClasses(index, labels, l.regions, classes, out.minArea, judge && !options.minArea);
  }
  if (autoSide && !turned && detail::onlySpecks(speck) &&
      detail::turnSide(counts, choice, out.backgroundLevels)) {
    // The side's classes are all specks, the noisy tail of the background (glass
    // around tissue): the other side is sought, as when the side spreads wholly.
    turned = true;
    detail::writeClassIndex(view, choice.levels, index.ptr<std::uint8_t>());
    l.regions = labelSide(view, counts, index, labels, choice, turned, out);
    out.choice = choice.name;
    classes = choice.levels.size();
    l.classOf.assign(l.regions.size(), classes == 1 ? 1 : -1);
    out.minArea = options.minArea ? *options.minArea : minAreaOf(l.regions);
    speck = speckClasses(index, labels, l.regions, classes, out.minArea, !options.minArea);
  }
  for (std::size_t k = 1; k <= classes; ++k) {
    (speck[k] != 0 ? out.speckLevels : out.levels).push_back(choice.levels[k - 1]);
  }
  if (!out.speckLevels.empty()) {
    std::vector<std::uint8_t> trimmed(l.regions.size(), 0);
    trimSpecks(index, speck, labels, trimmed);
    relabelTrimmed(labels, trimmed, l.regions);
    l.classOf.assign(l.regions.size(), classes == 1 ? 1 : -1);
    dropSpecks(index, labels, speck, l.regions, forced, out);
  }
  return l;
}

// The classes that may make objects: those listed, or those of a side of the
// background; for Side::Auto the side whose pixels are more often interior, decided
// on `index` (then rewritten for the side).
detail::Choice chooseClasses(const ClassMapView& view, const detail::LevelCounts& counts,
                             const Options& options, cv::Mat& index) {
  if (!options.levels.empty() || options.side != Side::Auto) return detail::chooseLevels(counts, options);
  Options side = options;
  side.side = Side::Darker;
  detail::Choice darker = detail::chooseLevels(counts, side);
  side.side = Side::Brighter;
  detail::Choice brighter = detail::chooseLevels(counts, side);
  if (darker.levels.empty() || brighter.levels.empty() ||
      darker.levels.size() + brighter.levels.size() > kMaxObjectClasses) {
    return brighter.levels.size() > darker.levels.size() ? brighter : darker;
  }
  std::vector<std::int32_t> all = darker.levels;
  all.insert(all.end(), brighter.levels.begin(), brighter.levels.end());
  detail::writeClassIndex(view, all, index.ptr<std::uint8_t>());
  std::vector<std::uint8_t> sideOf(256, 0);
  for (std::size_t k = 1; k <= all.size(); ++k) sideOf[k] = k <= darker.levels.size() ? 1 : 2;
  return detail::interiorSide(index.ptr<std::uint8_t>(), view.width, view.height, sideOf) == Side::Brighter
             ? brighter
             : darker;
}

Objects find(const ClassMapView& classMap, const Options& options, const Gray8View* gray,
             const SampleView* samples, const detail::Forced* forced) {
  checkOptions(options);
  ClassMapView view = classMap;
  if (view.rowStride == 0) {
    view.rowStride = view.width * (view.type == Sample::UInt8 ? 1 : view.type == Sample::UInt16 ? 2 : 4);
  }
  detail::checkView(view);
  const Gray8View grayView = gray != nullptr ? checkedGray(*gray, view) : Gray8View{};
  const SampleView sampleView = samples != nullptr && gray != nullptr ? checkedSamples(*samples, view)
                                                                      : SampleView{};

  Objects out;
  out.width = view.width;
  out.height = view.height;
  out.hasGray = gray != nullptr;
  out.pixelSize = options.pixelSize;
  const detail::LevelCounts counts = detail::countLevels(view);
  const int rows = static_cast<int>(view.height);
  const int cols = static_cast<int>(view.width);
  cv::Mat index(rows, cols, CV_8U);
  detail::Choice choice =
      forced != nullptr ? forced->choice : chooseClasses(view, counts, options, index);
  out.choice = choice.name;
  out.background = choice.background;
  if (choice.levels.size() > kMaxObjectClasses) {
    throw std::invalid_argument("objects: " + std::to_string(choice.levels.size()) +
                                " classes chosen, at most " + std::to_string(kMaxObjectClasses));
  }
  const std::size_t pixels = view.width * view.height;
  out.labels.assign(pixels, 0);
  out.minArea = options.minArea.value_or(kDefaultMinArea);
  if (pixels == 0 || choice.levels.empty()) {
    out.levels = choice.levels;
    detail::countClasses(out);
    return out;
  }

  detail::writeClassIndex(view, choice.levels, index.ptr<std::uint8_t>());
  // OpenCV labels into int32; the labels are stored as uint32, the same bytes.
  cv::Mat labels(rows, cols, CV_32S, out.labels.data());
  Labelled l = labelRegions(view, counts, index, labels, choice, options, forced, out);
  if (!options.keepHoles) fillHoles(labels, l.regions);
  const std::int32_t nextLabel = options.split ? splitRegions(labels, l.regions, options, l.classOf, out)
                                               : static_cast<std::int32_t>(l.regions.size());
  // Kept, the small objects are measured and labelled, and the caller drops them.
  const bool keepSmall = forced != nullptr && forced->keepSmall;
  const std::int64_t minArea = out.minArea;
  if (keepSmall) out.minArea = 0;
  std::vector<std::uint8_t> small(l.regions.size());
  for (std::size_t label = 1; label < small.size(); ++label) {
    const std::int64_t area = l.regions[label].area;
    small[label] = area < out.minArea && !keepSmall ? 1 : 0;
    out.droppedSmall += area > 0 && area < out.minArea ? 1 : 0;
  }
  detail::MeasureInput in{small, l.classOf, index, choice.levels,
                          gray != nullptr ? &grayView : nullptr,
                          samples != nullptr && gray != nullptr ? &sampleView : nullptr};
  detail::measureObjects(labels, nextLabel, in, options, out);
  out.minArea = minArea;
  return out;
}

}  // namespace

ClassMapView classMapView(const std::uint8_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride) {
  return {data, Sample::UInt8, width, height, rowStride == 0 ? width : rowStride};
}

ClassMapView levelledGrayView(const std::uint8_t* gray, const std::int32_t* levels, std::size_t width,
                              std::size_t height, std::size_t rowStride) {
  ClassMapView view = classMapView(gray, width, height, rowStride);
  view.grayLevels = levels;
  return view;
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
  if (options.minArea && *options.minArea < 0) {
    throw std::invalid_argument("min-area: " + std::to_string(*options.minArea) +
                                " pixels; it must not be negative");
  }
  if (options.splitHeight && !(std::isfinite(*options.splitHeight) && *options.splitHeight > 0)) {
    throw std::invalid_argument("split-height: " + std::to_string(*options.splitHeight) +
                                " pixels; it must be a positive number");
  }
  if (options.pixelSize && !finitePositive(*options.pixelSize)) {
    throw std::invalid_argument("pixel-size: " + std::to_string(*options.pixelSize) +
                                " micrometres; it must be a positive number");
  }
}

void runInCallingThreads() { cv::setNumThreads(0); }

Objects findObjects(const ClassMapView& classMap, const Options& options, const Gray8View* gray,
                    const SampleView* samples) {
  try {
    return find(classMap, options, gray, samples, nullptr);
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
    throw std::runtime_error(std::string("objects: OpenCV failed: ") + e.what());
  }
}

namespace detail {

bool owns(const Forced& forced, const cv::Mat& labels, const cv::Rect& box, std::size_t label) {
  const std::int32_t* row = labels.ptr<std::int32_t>(box.y);
  int x = box.x;
  while (x < box.x + box.width && row[x] != static_cast<std::int32_t>(label)) ++x;
  return x >= forced.ownX0 && x < forced.ownX1 && box.y >= forced.ownY0 && box.y < forced.ownY1;
}

Objects findForced(const ClassMapView& classMap, const Options& options, const Gray8View* gray,
                   const SampleView* samples, const Forced& forced) {
  try {
    return find(classMap, options, gray, samples, &forced);
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
    throw std::runtime_error(std::string("objects: OpenCV failed: ") + e.what());
  }
}

}  // namespace detail

}  // namespace histseg::objects
