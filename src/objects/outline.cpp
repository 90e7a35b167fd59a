/*
 * Draws the outlines of labelled objects over a gray image that may be scaled down, by two routes
 * that share one tracer. In the first, the whole label image is at hand: it is shrunk to the
 * picture's size and traced there. In the second, a sampler is set up with the source rows and
 * columns the picture needs, is fed the labels in bands of rows, and is drawn once the bands have
 * gone in. Both take their size from the same function and turn OpenCV's exceptions into standard
 * ones at the public entry points.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "objects/objects.hpp"
#include "objects/split.hpp"
#include "objects/tiled.hpp"

namespace histseg::objects {
namespace {

// The smallest box holding every pixel of one label; empty while right < left.
struct Box {
  // These starting values make the first pixel set all four sides through min and max, and leave
  // right < left for a label with no pixels.
  int left = INT_MAX;
  int top = INT_MAX;
  int right = -1;
  int bottom = -1;
};

// The boxes of labels 1..count in `labels`, in one pass over them.
std::vector<Box> boxesOf(const cv::Mat& labels, std::size_t count) {
  // Slot 0 stands for the background and stays empty, so a label indexes its own box directly.
  std::vector<Box> boxes(count + 1);
  for (int y = 0; y < labels.rows; ++y) {
    const std::int32_t* row = labels.ptr<std::int32_t>(y);
    for (int x = 0; x < labels.cols; ++x) {
      const auto label = static_cast<std::size_t>(row[x]);
      // A label above count has no slot; a negative one becomes huge in the cast to std::size_t
      // and is skipped here too.
      if (label == 0 || label > count) continue;
      Box& b = boxes[label];
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return boxes;
}

// Draws the outline of every label of `labels` into `outline` (CV_32S, the same
// size) in its object's level. Each object's mask is cut from its box with a frame
// of 0 around it, so that the image's edge counts as outside the object and the
// tracing never sees a neighbouring object's pixels as its own.
void drawOutlines(const cv::Mat& labels, const Objects& found, cv::Mat& outline) {
  const std::vector<Box> boxes = boxesOf(labels, found.objects.size());
  std::vector<unsigned char> buffer;
  std::vector<std::vector<cv::Point>> contours;
  for (std::size_t id = 1; id < boxes.size(); ++id) {
    const Box& b = boxes[id];
    // A label can have no pixel in a scaled label image, when the object fell between the sampled
    // pixels. It has no box to cut and is left out of the picture.
    if (b.right < b.left) continue;
    const cv::Rect box(b.left, b.top, b.right - b.left + 1, b.bottom - b.top + 1);
    const cv::Mat mask = detail::framedMask(labels, box, static_cast<std::int32_t>(id), buffer);
    contours.clear();
    // RETR_LIST returns the borders around holes as well as the outer ones, and CHAIN_APPROX_NONE
    // keeps every border pixel. The offset undoes the one-pixel frame: for a box starting at
    // column 10, mask column 1 maps to 1 + 9 = 10.
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE,
                     cv::Point(box.x - 1, box.y - 1));
    const double level = found.objects[id - 1].level;
    // Consecutive contour points are 8-neighbours, so lines of thickness 1 between them colour
    // just the traced pixels.
    cv::drawContours(outline, contours, -1, cv::Scalar(level), 1, cv::LINE_8);
  }
}

OutlinePicture draw(const Objects& found, const Gray8View& gray, std::size_t maxSide) {
  const auto [width, height] = pictureSize(found.width, found.height, maxSide);
  if (gray.width != found.width || gray.height != found.height) {
    throw std::invalid_argument("objects: the gray image is " + std::to_string(gray.width) + " x " +
                                std::to_string(gray.height) + ", the objects' image " +
                                std::to_string(found.width) + " x " + std::to_string(found.height));
  }
  const std::size_t stride = gray.rowStride == 0 ? gray.width : gray.rowStride;
  if (found.width > 0 && found.height > 0 && (gray.data == nullptr || stride < gray.width)) {
    throw std::invalid_argument("objects: the gray image has no data or a row stride shorter than a row");
  }
  // cv::Size holds int, and the matrix over the labels trusts the size it is given, so a shorter
  // vector would be read past its end.
  if (found.width > INT_MAX || found.height > INT_MAX ||
      found.labels.size() != found.width * found.height) {
    throw std::invalid_argument("objects: the labels do not cover the image");
  }
  OutlinePicture picture;
  picture.width = width;
  picture.height = height;
  if (width == 0 || height == 0) return picture;
  // Both vectors get their final size before matrices are laid over them; a later resize could
  // move the memory and leave those matrices dangling. The outline starts at 0 because drawing
  // touches only contour pixels.
  picture.gray.resize(width * height);
  picture.outline.assign(width * height, 0);

  const cv::Size own(static_cast<int>(found.width), static_cast<int>(found.height));
  const cv::Size shown(static_cast<int>(width), static_cast<int>(height));
  // OpenCV takes no const data; neither matrix is written through.
  const cv::Mat grayMat(own, CV_8U, const_cast<std::uint8_t*>(gray.data), stride);
  const cv::Mat labels(own, CV_32S, const_cast<std::uint32_t*>(found.labels.data()));
  cv::Mat grayOut(shown, CV_8U, picture.gray.data());
  cv::Mat outline(shown, CV_32S, picture.outline.data());
  if (shown == own) {
    grayMat.copyTo(grayOut);
    drawOutlines(labels, found, outline);
  } else {
    cv::resize(grayMat, grayOut, shown, 0, 0, cv::INTER_AREA);
    cv::Mat scaled;
    // Labels are ids, so they must be picked and not averaged: a blend of ids 2 and 8 would give
    // 5, an unrelated object. The gray above is a quantity and can be averaged.
    cv::resize(labels, scaled, shown, 0, 0, cv::INTER_NEAREST_EXACT);
    drawOutlines(scaled, found, outline);
  }
  // The outputs must still be the vectors' own memory: OpenCV reallocates a
  // destination whose size or type it does not expect.
  if (grayOut.data != picture.gray.data() || outline.data != reinterpret_cast<uchar*>(picture.outline.data())) {
    throw std::runtime_error("objects: OpenCV did not draw into the picture");
  }
  return picture;
}

}  // namespace

std::pair<std::size_t, std::size_t> pictureSize(std::size_t width, std::size_t height,
                                                std::size_t maxSide) {
  if (maxSide == 0) throw std::invalid_argument("objects: a picture needs at least one pixel a side");
  const std::size_t longSide = std::max(width, height);
  if (longSide <= maxSide) return {width, height};
  // Scales the short side. For 4000 x 3000 and maxSide 1000 it gives 3000 * 1000 / 4000 = 750; for
  // 5000 x 2 it gives 0.4, which rounds to 0 and is raised to 1 so that the picture keeps a row.
  const auto scaled = [&](std::size_t side) {
    const double exact = static_cast<double>(side) * static_cast<double>(maxSide) /
                         static_cast<double>(longSide);
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(exact)));
  };
  return width >= height ? std::pair{maxSide, scaled(height)} : std::pair{scaled(width), maxSide};
}

namespace {

// The source index of every pixel of a `shown`-long row of a `side`-long one, as
// INTER_NEAREST_EXACT picks them: the resize of an index ramp, so that a picture
// made from samples equals the one made by resizing the whole label image.
std::vector<std::size_t> nearestOf(std::size_t side, std::size_t shown) {
  std::vector<std::int32_t> ramp(side);
  // Each entry holds its own index, so the value the resize picks is the source position it came
  // from. The cast needs side to fit an int, which pictureSamples checks first.
  for (std::size_t i = 0; i < side; ++i) ramp[i] = static_cast<std::int32_t>(i);
  cv::Mat picked;
  cv::resize(cv::Mat(1, static_cast<int>(side), CV_32S, ramp.data()), picked,
             cv::Size(static_cast<int>(shown), 1), 0, 0, cv::INTER_NEAREST_EXACT);
  std::vector<std::size_t> out(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    out[i] = static_cast<std::size_t>(picked.at<std::int32_t>(0, static_cast<int>(i)));
  }
  return out;
}

// The labels arrive already at the picture's size, so only the gray is scaled here. Their values
// must be ids of `found`, since the tracer looks up each level by id; picture rows that were never
// filled stay 0 and get no outline.
OutlinePicture drawSampled(const Objects& found, const PictureSamples& samples,
                           const Gray8View& gray) {
  if (gray.width != found.width || gray.height != found.height ||
      samples.labels.size() != samples.width * samples.height ||
      samples.columns.size() != samples.width || samples.rows.size() != samples.height) {
    throw std::invalid_argument("objects: the sampled labels do not match the image");
  }
  const std::size_t stride = gray.rowStride == 0 ? gray.width : gray.rowStride;
  OutlinePicture picture;
  picture.width = samples.width;
  picture.height = samples.height;
  if (picture.width == 0 || picture.height == 0) return picture;
  picture.gray.resize(picture.width * picture.height);
  picture.outline.assign(picture.width * picture.height, 0);
  const cv::Size own(static_cast<int>(found.width), static_cast<int>(found.height));
  const cv::Size shown(static_cast<int>(picture.width), static_cast<int>(picture.height));
  const cv::Mat grayMat(own, CV_8U, const_cast<std::uint8_t*>(gray.data), stride);
  const cv::Mat labels(shown, CV_32S, const_cast<std::uint32_t*>(samples.labels.data()));
  cv::Mat grayOut(shown, CV_8U, picture.gray.data());
  cv::Mat outline(shown, CV_32S, picture.outline.data());
  if (shown == own) {
    grayMat.copyTo(grayOut);
  } else {
    cv::resize(grayMat, grayOut, shown, 0, 0, cv::INTER_AREA);
  }
  drawOutlines(labels, found, outline);
  if (grayOut.data != picture.gray.data() ||
      outline.data != reinterpret_cast<uchar*>(picture.outline.data())) {
    throw std::runtime_error("objects: OpenCV did not draw into the picture");
  }
  return picture;
}

}  // namespace

PictureSamples pictureSamples(std::size_t width, std::size_t height, std::size_t maxSide) {
  if (width > INT_MAX || height > INT_MAX) {
    throw std::invalid_argument("objects: an image too large for a picture");
  }
  PictureSamples s;
  std::tie(s.width, s.height) = pictureSize(width, height, maxSide);
  try {
    s.columns = nearestOf(width, s.width);
    s.rows = nearestOf(height, s.height);
  } catch (const cv::Exception& e) {
    throw std::runtime_error(std::string("objects: OpenCV failed: ") + e.what());
  }
  // Zero means no object, so a row that no band supplies reads as background.
  s.labels.assign(s.width * s.height, 0);
  return s;
}

// Copies the picture's share of one band: labelRows points at image row y and holds count packed
// rows of imageWidth labels. With rows {0, 3, 6}, y = 3 and count = 3, the search lands on 3,
// picture row 1 is filled from the band's first row, and 6 stops the loop. A band without a picked
// row changes nothing, and bands that don't overlap may come in any order.
void PictureSamples::take(std::size_t y, std::size_t count, std::size_t imageWidth,
                          const std::uint32_t* labelRows) {
  // The rows picked are ascending, so those of [y, y + count) are one run.
  auto r = std::lower_bound(rows.begin(), rows.end(), y);
  for (; r != rows.end() && *r < y + count; ++r) {
    const std::uint32_t* from = labelRows + (*r - y) * imageWidth;
    std::uint32_t* to = labels.data() + static_cast<std::size_t>(r - rows.begin()) * width;
    for (std::size_t x = 0; x < width; ++x) to[x] = from[columns[x]];
  }
}

OutlinePicture outlinePicture(const Objects& found, const PictureSamples& samples,
                              const Gray8View& gray) {
  // Only OpenCV's exceptions are translated, with its out-of-memory code becoming std::bad_alloc;
  // the std::invalid_argument of the checks inside passes through unchanged.
  try {
    return drawSampled(found, samples, gray);
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
    throw std::runtime_error(std::string("objects: OpenCV failed: ") + e.what());
  }
}

OutlinePicture outlinePicture(const Objects& found, const Gray8View& gray, std::size_t maxSide) {
  try {
    return draw(found, gray, maxSide);
  } catch (const cv::Exception& e) {
    if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
    throw std::runtime_error(std::string("objects: OpenCV failed: ") + e.what());
  }
}

}  // namespace histseg::objects
