// The report: one self-contained HTML page (inline style, SVG and images; no script,
// no font, no request of any kind).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "histseg/result.hpp"
#include "report/classes.hpp"
#include "report/objects_section.hpp"

namespace histseg::report {

// The two images of the page, as PNG files, and the names they have beside it.
struct PageImages {
  std::vector<std::uint8_t> inputPng;     // the input in gray, enlarged
  std::vector<std::uint8_t> levelledPng;  // the levelled image in class colours, enlarged
  int width = 0;                          // size of both, in pixels
  int height = 0;
  std::string inputName;  // e.g. "blood_cells.png"
  std::string levelledName;
  std::string note;  // said under both when not empty: how the image was scaled
};

// What the page says it is about.
struct PageHeading {
  std::string title;    // the image's name, e.g. "blood_cells.txt"
  std::string dataDir;  // shown under the title; no such line when empty
  std::string channel;  // what of a colour image was analysed; no such line when empty
};

// The objects' section of the page: their figures, their picture as a PNG file and
// the name it has beside the page.
struct PageObjects {
  const ObjectsSection* section = nullptr;
  const std::vector<std::uint8_t>* png = nullptr;
  std::string name;  // e.g. "objects.png"
};

// The page for one analysis: every figure comes from `result`, the class table from
// the result's class limits and levelled image; with `objects` (both pointers set)
// also a section of the objects, under the images. Without it the page says nothing
// of objects: not a byte of it depends on them.
std::string reportPage(const Result& result, const ClassTable& classes, const PageImages& images,
                       const PageHeading& heading, const PageObjects* objects = nullptr,
                       const std::vector<int>* refined = nullptr);

}  // namespace histseg::report
