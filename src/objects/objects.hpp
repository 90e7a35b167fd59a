// The objects of a class map: which pixels make up one cell, of which class, and how
// big it is. A class map is a levelled image (every pixel the level of its gray's
// class: 25, 50, 75, ...; 0 for a pixel in no class); an object is an 8-connected
// region of the chosen classes, optionally joined across classes and split where
// touching objects meet. The definitions of every figure are in docs/objects.md.
//
// Contract, once for every function here:
// - Inputs are views: nothing is copied out of them beyond what the function says,
//   and nothing is kept after it returns. Any number of threads may call these
//   functions at once on their own outputs (OpenCV may run parts of a call on its
//   own threads; cv::setNumThreads governs them).
// - Bad arguments (a view that does not hold its pixels, an unknown level, a negative
//   size, ...) throw std::invalid_argument with a message for the user, before any
//   output is made; memory that cannot be had throws std::bad_alloc; a failure inside
//   OpenCV (none is known) throws std::runtime_error. A call either returns the whole
//   result or throws, and leaves nothing behind.
// - The result depends only on the inputs: the same on every run, machine and number
//   of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace histseg::objects {

// The type of one class map sample.
enum class Sample { UInt8, UInt16, Int32 };

// A class map in memory: `height` rows of `width` samples of `type`, row y starting
// `rowStride` bytes after row y - 1 (0: rows packed, width * sample size). The data
// must be aligned for the sample type and the stride a multiple of its size. Int32
// samples must not be negative.
//
// With `grayLevels` (UInt8 only) the samples are grays and the level of a pixel is
// grayLevels[gray] (256 levels, each >= 0): the class map of a gray image under its
// class limits, without a copy of it.
struct ClassMapView {
  const void* data = nullptr;
  Sample type = Sample::UInt8;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rowStride = 0;
  const std::int32_t* grayLevels = nullptr;
};

ClassMapView classMapView(const std::uint8_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride = 0);
// The class map of an 8-bit gray image under `levels` (256 entries, each >= 0).
ClassMapView levelledGrayView(const std::uint8_t* gray, const std::int32_t* levels, std::size_t width,
                              std::size_t height, std::size_t rowStride = 0);
ClassMapView classMapView(const std::uint16_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride = 0);
ClassMapView classMapView(const std::int32_t* data, std::size_t width, std::size_t height,
                          std::size_t rowStride = 0);

// The gray image the class map was made from, at the class map's size: its 8-bit
// grays (histseg::GrayView, of the core, is an image of any depth to analyse).
struct Gray8View {
  const std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rowStride = 0;  // bytes; 0: rows packed
};

// The image's own samples when they are wider than its 8-bit gray (a 16-bit image),
// at the class map's size: the gray statistics are then in these units.
struct SampleView {
  const std::uint16_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rowStride = 0;  // bytes; 0: rows packed
};

// The least minimum area the data can set: specks of a few pixels, which levelling
// leaves along edges and in noise, are never objects unless Options::minArea says so.
inline constexpr std::int64_t kDefaultMinArea = 10;

// The minimum area from the data is this fraction of the reference area (the area of
// the piece holding the middle pixel of all object pixels; docs/objects.md).
inline constexpr double kMinAreaFraction = 0.1;

// The split's default seed height is this fraction of the equivalent radius of the
// median object.
inline constexpr double kSplitHeightFraction = 0.15;

// Which side of the background makes objects when no levels are listed.
enum class Side {
  Auto,      // the side holding more pixels: darker for a bright background
  Darker,    // the classes below the background
  Brighter,  // the classes above it
};

// At most this many classes can be chosen as objects at once.
inline constexpr std::size_t kMaxObjectClasses = 255;

struct Options {
  // The levels whose pixels make objects, each present in the class map; empty: the
  // classes on `side` of the background (the level holding the most pixels; of levels
  // tied for the most, the lowest), but those the background spreads into (see
  // docs/objects.md) and those made mostly of pieces below the minimum area.
  std::vector<std::int32_t> levels;
  Side side = Side::Auto;
  // Touching regions of different chosen classes make one object, of the class that
  // covers most of it (of classes tied, the lowest level).
  bool join = false;
  // Regions of other classes enclosed by an object stay apart (holes in it, objects
  // of their own) instead of being part of it.
  bool keepHoles = false;
  // Touching objects are separated by a watershed on the distance transform.
  bool split = false;
  // The seeds of the split are distance maxima standing at least this many pixels
  // above the saddle to a higher one (> 0); unset: kSplitHeightFraction of the
  // equivalent radius of the median object, at least 1 (see docs/objects.md).
  std::optional<double> splitHeight;
  // With it, seeds are also more than this many pixels apart (>= 1; Chebyshev).
  std::optional<std::int32_t> minDistance;
  // Objects of fewer pixels are dropped (>= 0; 0 and 1 keep every object); unset:
  // from the data, at least kDefaultMinArea (see docs/objects.md).
  std::optional<std::int64_t> minArea;
  // Objects touching the image border are dropped (they are always flagged).
  bool dropBorder = false;
  // The side of a pixel in micrometres (> 0): adds areaUm2 and diameterUm.
  std::optional<double> pixelSize;
};

// One object. Coordinates are pixels of the image: x to the right, y down, (0, 0)
// the centre of the top-left pixel.
struct Object {
  std::uint32_t id = 0;    // 1..N, in raster order of the object's first pixel
  std::int32_t level = 0;  // its class
  std::int64_t area = 0;   // pixels
  double perimeter = 0;    // contour length in pixels (docs/objects.md)
  double diameter = 0;     // sqrt(4 area / pi)
  double circularity = 0;  // 4 pi area / perimeter^2; 0 when the perimeter is 0
  double centroidX = 0;    // mean column
  double centroidY = 0;    // mean row
  std::int32_t bboxX = 0;  // leftmost column
  std::int32_t bboxY = 0;  // top row
  std::int32_t bboxWidth = 0;
  std::int32_t bboxHeight = 0;
  double meanGray = 0;    // in the image's sample units; NaN without a gray image
  double sdGray = 0;      // population standard deviation; NaN without gray
  double meanGray8 = 0;   // of the 8-bit gray; NaN without a gray image
  double sdGray8 = 0;
  bool border = false;    // a pixel in the first or last row or column
  double areaUm2 = 0;     // area * pixelSize^2; NaN without a pixel size
  double diameterUm = 0;  // diameter * pixelSize; NaN without a pixel size
};

// The objects of one chosen class.
struct ClassCount {
  std::int32_t level = 0;
  std::int64_t count = 0;
  double medianArea = 0;  // the middle area (mean of the two middle ones); NaN for none
};

struct Objects {
  std::size_t width = 0;
  std::size_t height = 0;
  // width * height labels, row after row: 0 for no object, the object's id elsewhere.
  std::vector<std::uint32_t> labels;
  std::vector<Object> objects;       // objects[i].id == i + 1
  std::vector<ClassCount> classes;   // one per chosen level, levels ascending
  std::vector<std::int32_t> levels;  // the chosen levels, ascending
  // How they were chosen: "listed", "darker" or "brighter"; the background's level
  // (0 for none), and the levels of that side left out as specks.
  std::string choice;
  std::int32_t background = 0;
  std::vector<std::int32_t> speckLevels;
  // The levels of that side taken into the background: the gradient of an uneven
  // background, or a field of noise, that joins into one region across the image.
  std::vector<std::int32_t> backgroundLevels;
  std::int64_t minArea = 0;          // the minimum area used
  double splitHeight = 0;            // the split's seed height used; 0 without a split
  std::int32_t minDistance = 0;      // the split's min-distance given; 0 for none
  std::int64_t droppedSmall = 0;     // objects dropped for fewer pixels than minArea
  std::int64_t droppedSpecks = 0;    // regions of minArea or more dropped as specks
  std::int64_t droppedBorder = 0;    // objects dropped for touching the border
  bool hasGray = false;
  std::optional<double> pixelSize;
};

// Throws std::invalid_argument when an option is out of its range (a level <= 0 or
// listed twice, more than kMaxObjectClasses levels, minDistance < 1, minArea < 0, a
// pixel size that is not a finite positive number). Levels are checked against a
// class map by findObjects.
void checkOptions(const Options& options);

// The objects of `classMap` under `options`, measured; with `gray` (same width and
// height) also their mean and standard deviation of gray. Throws
// std::invalid_argument for bad options (checkOptions), a view that cannot be read
// (no data for a non-empty map, a stride shorter than a row, misaligned samples,
// more than 2^31 - 1 pixels or a side past 2^31 - 1), a negative sample, a level of
// `options.levels` no pixel holds, or a gray image of another size. An empty map, or
// one without pixels of the chosen classes, has no objects.
//
// Memory: the labels (4 bytes a pixel), one byte a pixel of class indices, OpenCV's
// work memory while it labels the image (about one byte a pixel), and the buffers of
// one region at a time (its bounding box); see docs/objects.md.
// With `samples` (a 16-bit image's own, same size; only with `gray`) the gray
// statistics are in its units and the 8-bit ones from `gray`.
Objects findObjects(const ClassMapView& classMap, const Options& options, const Gray8View* gray = nullptr,
                    const SampleView* samples = nullptr);

// From now on OpenCV runs every call of this library in the calling thread, in the
// whole process: for callers that run many calls at once on threads of their own
// (the batch's workers, Python's threads), where OpenCV's own pool beside them only
// spins. Call it before those threads start.
void runInCallingThreads();

// The objects drawn over their image, for a picture: the gray image, scaled down
// when it is larger than the picture may be, and where each object's outline
// passes, the object's class level.
struct OutlinePicture {
  std::size_t width = 0;   // of the picture
  std::size_t height = 0;
  std::vector<std::uint8_t> gray;     // width * height, rows packed
  std::vector<std::int32_t> outline;  // width * height: 0, or the level of the object outlined there
};

// The size of the picture of a `width` x `height` image whose long side may be at
// most `maxSide` pixels: the image's own size when it fits, else the long side
// `maxSide` and the short side in proportion, rounded to nearest, at least 1.
// Throws std::invalid_argument when maxSide is 0.
std::pair<std::size_t, std::size_t> pictureSize(std::size_t width, std::size_t height,
                                                std::size_t maxSide);

// The picture of `found` over `gray` (the image the objects were found in, at their
// size) no larger than pictureSize(found.width, found.height, maxSide). An image that
// fits keeps its grays and has every object outlined on its own pixels: those of it
// with a neighbour left, right, above or below that is not of it or is past the
// image's edge, as OpenCV's border following traces them. A larger image is scaled
// first, the gray by area averaging and the labels by the nearest label, and the
// outlines are traced on the scaled labels, so they stay one pixel wide; an object
// smaller than a pixel of the picture may then not show. Objects dropped by
// findObjects hold no label and are not outlined. Throws std::invalid_argument for a
// gray image of another size or without data, or maxSide 0.
//
// Memory: the picture (5 bytes a pixel of it) and, when scaled, the scaled labels
// (4 bytes a pixel of it) and 16 bytes an object; never a copy of the image at its
// own size.
OutlinePicture outlinePicture(const Objects& found, const Gray8View& gray, std::size_t maxSide);

// The median of `areas`: the middle one, or the mean of the two middle ones; NaN for
// none. As ClassCount::medianArea gives it.
double medianArea(std::vector<std::int64_t> areas);

// The levels of an --objects argument: "auto" (an empty list) or levels separated by
// commas ("25,50"). Throws std::invalid_argument naming what is wrong.
std::vector<std::int32_t> parseLevels(std::string_view text);

// An --objects argument: "auto", "darker", "brighter" or levels (parseLevels), into
// options.side and options.levels.
void parseChoice(std::string_view text, Options& options);

// The name of a side: "auto", "darker", "brighter".
const char* sideName(Side side);

// The header of objects.csv, with its final "\n": the fifteen columns, then
// area_um2,diameter_um when `withPixelSize`, then mean_gray8,sd_gray8.
std::string objectsCsvHeader(bool withPixelSize);

// objects.csv: the header, then one row per object in id order. Integers in decimal;
// real numbers with four decimals, rounded to nearest; mean_gray and sd_gray empty
// without a gray image; border 0 or 1; records end in "\n". No field needs quoting.
std::string objectsCsv(const Objects& objects);

}  // namespace histseg::objects
