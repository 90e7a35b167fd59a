// The whole of histseg-report behind its command line, so that it can be driven
// in-process as well as from main(), and the report of an analysis already made, for
// any program that holds a Result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "histseg/result.hpp"
#include "report/objects_section.hpp"
#include "report/pictures.hpp"

namespace histseg::report {

// Runs histseg-report with the command line argv[0..argc-1]. Appends what the tool
// prints on standard output to `out` and on standard error to `err`, and returns
// the exit status (0 or 1).
int runReport(int argc, const char* const* argv, const std::string& defaultDataDir,
              std::string& out, std::string& err);

// The names histseg-report gives the two pictures beside the page: those of the
// run's two text images with the extension .png.
inline constexpr const char kInputPngName[] = "blood_cells.png";
inline constexpr const char kLevelledPngName[] = "blood_cells1.png";
// The name of the picture of the objects, for a report that shows them.
inline constexpr const char kObjectsPngName[] = "objects.png";

// The three files of one report, as bytes, ready to be written side by side.
struct ReportFiles {
  std::string html;                       // the page; it embeds both pictures, enlarged
  std::vector<std::uint8_t> inputPng;     // the input in gray, one pixel per image cell
  std::vector<std::uint8_t> levelledPng;  // the levelled image in the class colours
  std::vector<std::uint8_t> objectsPng;   // the objects outlined; empty without objects
};

// What the page calls things.
struct ReportNames {
  std::string title;    // the image, in the page's title and heading
  std::string dataDir;  // shown as the data directory under the heading; no line when empty
  std::string channel;  // what of a colour image was analysed, under it; no line when empty
  // The names the page links the two pictures by: write ReportFiles::inputPng and
  // levelledPng under these names in the page's directory.
  std::string inputPng = kInputPngName;
  std::string levelledPng = kLevelledPngName;
  // The objects of the image, for a section of their own (the picture, written as
  // ReportFiles::objectsPng under `objectsPng`, and their counts per class); none
  // when null, and the page is then exactly the page without objects.
  const ObjectsSection* objects = nullptr;
  std::string objectsPng = kObjectsPngName;
  // Refined class limits (each the last gray of a class), drawn on the histogram
  // beside the analysis's; none when null.
  const std::vector<int>* refined = nullptr;
  // The image analysed and its class map, for an analysis of an image of any size
  // (whose result holds no 170 x 170 grid): the two pictures show these, and the
  // class table counts the image's own pixels. When null, both come from the
  // result's grid and its levelled image, as histseg-report draws them.
  const ImagePictures* image = nullptr;
};

// Builds the report of `result` without running anything and without touching a file:
// the page of histseg-report (plot, tables, warnings, both images) and the two PNGs
// (of the grid, or of names.image when given),
// every figure taken from `result` as it stands; with names.objects also the
// objects' section and its picture. `result` must be complete (result.completed:
// every stage ran, as Analyser::analyse and analyseText always leave it and runFiles
// whenever it could open the input); the page lists result.messages as the run's
// warnings and says whether result.status was 0. Returns false, with `files`
// unchanged and one line of reason (no newline) in `err`, when the result is
// incomplete, a picture cannot be encoded or the objects' picture does not match its
// size. Nothing is shared between calls, so threads may build reports at once.
// Writing the files is the caller's: histseg-report replaces each of the three as a
// whole (io::replaceFile), so that a failed write keeps the old one.
bool buildReport(const Result& result, const ReportNames& names, ReportFiles& files,
                 std::string& err);

// The same with the pictures under their default names and no data directory line.
bool buildReport(const Result& result, const std::string& title, ReportFiles& files,
                 std::string& err);

}  // namespace histseg::report
