// The report: one self-contained HTML page (inline style, SVG and images; no script,
// no font, no request of any kind).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/analysis.hpp"
#include "report/classes.hpp"

namespace histseg::report {

// The two images of the page, as PNG files, and the names they have beside it.
struct PageImages {
  std::vector<std::uint8_t> inputPng;     // the input in gray, enlarged
  std::vector<std::uint8_t> levelledPng;  // the levelled image in class colours, enlarged
  int width = 0;                          // size of both, in pixels
  int height = 0;
  std::string inputName;  // e.g. "blood_cells.png"
  std::string levelledName;
};

// The page for one analysis of the image in `dataDir`.
std::string reportPage(const Analysis& analysis, const ClassTable& classes,
                       const PageImages& images, const std::string& dataDir);

}  // namespace histseg::report
