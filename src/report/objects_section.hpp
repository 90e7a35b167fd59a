// The objects of an image on its report: the picture of their outlines over the
// image and their counts per class, as plain figures, so that the report needs
// nothing of the program that found them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "report/png_writer.hpp"

namespace histseg::report {

// The figures of the objects of one class, or of all of them.
struct ObjectClassFigures {
  std::int32_t level = 0;   // the class level; 0 for the total
  std::int64_t count = 0;   // objects
  double medianArea = 0;    // pixels; NaN when there is no object
  std::int64_t border = 0;  // objects touching the image border
};

struct ObjectsSection {
  // The picture: `width` x `height` grays and, where an object's outline passes, the
  // object's class level (0 elsewhere), both row after row.
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> gray;
  std::vector<std::int32_t> outline;
  // The image's own size: larger than the picture when it was scaled down.
  std::size_t imageWidth = 0;
  std::size_t imageHeight = 0;
  std::vector<ObjectClassFigures> classes;  // one per class of objects, levels ascending
  ObjectClassFigures total;                 // every object; its level is not shown
  std::optional<double> pixelSize;          // micrometres, for the areas in µm²
};

// The picture of `section` in colour: every pixel its gray, but those of an outline
// the colour of the outline's class, classColour(level). Returns a picture with no
// pixels when the section's sizes do not match its pixels.
Picture objectsPicture(const ObjectsSection& section);

}  // namespace histseg::report
