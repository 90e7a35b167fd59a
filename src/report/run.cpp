/*
 * Turns a finished analysis into an HTML page with PNG pictures, and runs the whole tool from its
 * command line. runReport parses the arguments, checks the input, calls analyse and hands the
 * result to buildReport, which works in memory alone; the files are written afterwards through
 * replace. buildReport draws and encodes the pictures before it makes the page, because the page
 * takes their bytes. The helpers and buildReport set err to one bare reason, whereas replace and
 * runReport append complete lines to it.
 */
#include "report/run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "histseg/constants.hpp"
#include "io/atomic_file.hpp"
#include "report/analysis.hpp"
#include "report/classes.hpp"
#include "report/layout.hpp"
#include "report/options.hpp"
#include "report/pictures.hpp"
#include "report/png_writer.hpp"
#include "report/report_page.hpp"

namespace histseg::report {
namespace {

constexpr const char kTool[] = "histseg-report: ";

// An empty byte vector is the failure signal of encodePng, so png is left empty when this returns
// false. `what` goes into the message after "the".
bool encode(const Picture& picture, const char* what, std::vector<std::uint8_t>& png,
            std::string& err) {
  std::string reason;
  png = encodePng(picture, reason);
  if (png.empty()) {
    err = std::string("cannot encode the ") + what + ": " + reason;
    return false;
  }
  return true;
}

// The view borrows the vector's storage: the vector must outlive it and not be resized meanwhile.
std::string_view bytesOf(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Replaces the file at `path` as a whole: a failed write leaves the old file as it
// was.
bool replace(const std::filesystem::path& path, std::string_view data, std::string& err) {
  const io::ReplaceOutcome outcome = io::replaceFile(path.c_str(), data);
  if (!outcome) {
    err += kTool + std::string("cannot write ") + path.string() + ": " +
           std::strerror(outcome.error) + "\n";
    return false;
  }
  return true;
}

// The pictures of an image of any size: the files at their own size, the page's
// enlarged by the largest whole factor, up to that of the grid's, that keeps the
// long side within the bound of the objects' picture.
bool imagePictures(const ImagePictures& image, PageImages& images, ReportFiles& built,
                   std::string& err) {
  // Drawn at scale 1 first, since an empty picture here also reveals pixel data that disagrees
  // with the stated size, before any factor is worked out.
  const Picture gray = grayPicture(image, 1);
  if (gray.bytes.empty()) {
    err = "the pictures of the image do not match their size";
    return false;
  }
  // Integer division rounds down, and the inner 1 prevents division by zero. With a bound of 1000
  // and a scale of 4, a long side of 300 would give 3, one of 100 would give 10 cut to 4, and one
  // of 1500 would give 0 raised to 1.
  const int factor = std::clamp(kObjectsPictureMaxSide / std::max({image.width, image.height, 1}),
                                1, kImageScale);
  images.width = image.width * factor;
  images.height = image.height * factor;
  if (static_cast<std::size_t>(image.width) != image.imageWidth ||
      static_cast<std::size_t>(image.height) != image.imageHeight) {
    images.note = "the image, " + std::to_string(image.imageWidth) + " × " +
                  std::to_string(image.imageHeight) + " pixels, scaled down to " +
                  std::to_string(image.width) + " × " + std::to_string(image.height);
  }
  // The chain stops at the first failure, so err keeps that reason. At factor 1 the gray picture
  // already drawn serves the page too.
  return encode(gray, "input image", built.inputPng, err) &&
         encode(classPicture(image, 1), "levelled image", built.levelledPng, err) &&
         encode(factor == 1 ? gray : grayPicture(image, factor), "input image", images.inputPng,
                err) &&
         encode(classPicture(image, factor), "levelled image", images.levelledPng, err);
}

}  // namespace

bool buildReport(const Result& result, const ReportNames& names, ReportFiles& files,
                 std::string& err) {
  if (!result.completed) {
    err = "the analysis of " + names.title + " did not complete";
    return false;
  }
  PageImages images;
  images.inputName = names.inputPng;
  images.levelledName = names.levelledPng;
  // Filled locally and moved into files at the very end, so that an early return leaves the
  // caller's files untouched.
  ReportFiles built;
  if (names.image != nullptr) {
    if (!imagePictures(*names.image, images, built, err)) return false;
  } else {
    images.width = kImageCols * kImageScale;
    images.height = kImageRows * kImageScale;
    if (!encode(grayPicture(result.image, kImageScale), "input image", images.inputPng, err) ||
        !encode(classPicture(result.levelled, kImageScale), "levelled image",
                images.levelledPng, err) ||
        !encode(grayPicture(result.image, 1), "input image", built.inputPng, err) ||
        !encode(classPicture(result.levelled, 1), "levelled image", built.levelledPng, err)) {
      return false;
    }
  }
  PageObjects objects;
  if (names.objects != nullptr) {
    const Picture picture = objectsPicture(*names.objects);
    if (picture.bytes.empty()) {
      err = "the objects' picture does not match its size";
      return false;
    }
    if (!encode(picture, "objects' picture", built.objectsPng, err)) return false;
    objects.section = names.objects;
    // Points into built, so the page has to be made before built is moved away.
    objects.png = &built.objectsPng;
    objects.name = names.objectsPng;
  }
  // The counts come from the same pixels as the pictures: the image's own grays, or else the
  // levelled grid.
  const ClassTable classes = names.image != nullptr
                                 ? classTable(result.widenMarks, names.image->grays)
                                 : classTable(result.widenMarks, result.levelled);
  built.html = reportPage(result, classes, images,
                          PageHeading{names.title, names.dataDir, names.channel},
                          names.objects != nullptr ? &objects : nullptr, names.refined);
  files = std::move(built);
  return true;
}

bool buildReport(const Result& result, const std::string& title, ReportFiles& files,
                 std::string& err) {
  ReportNames names;
  names.title = title;
  return buildReport(result, names, files, err);
}

int runReport(int argc, const char* const* argv, const std::string& defaultDataDir,
              std::string& out, std::string& err) {
  const ParsedArguments parsed = parseArguments(argc, argv, defaultDataDir);
  if (!parsed.error.empty()) {
    err += kTool + parsed.error + "\n" + kUsageHint + "\n";
    return kUsageStatus;
  }
  const Options& options = parsed.options;
  if (options.help) {
    out += usage(defaultDataDir);
    return 0;
  }
  if (options.version) {
    out += versionText();
    return 0;
  }

  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as not a
  // directory.
  if (!std::filesystem::is_directory(options.dataDir, ec)) {
    err += kTool + std::string("not a directory: ") + options.dataDir + "\n";
    return 1;
  }
  // No separator is added here, so one of the two strings has to bring it.
  const std::string input = options.dataDir + kInputFile;
  // Opened just to learn early, with the system's reason, whether the input is readable.
  if (std::FILE* probe = std::fopen(input.c_str(), "r")) {
    std::fclose(probe);
  } else {
    err += kTool + std::string("cannot read ") + input + ": " + std::strerror(errno) + "\n";
    return 1;
  }

  const auto result = analyse(options.dataDir.c_str());
  // Passed on before the completion check, so that an analysis that stopped early still shows its
  // messages.
  for (const std::string& line : result->messages) err += "histseg: " + line + "\n";
  if (!result->completed) {
    err += kTool + std::string("the analysis of ") + input + " did not complete\n";
    return 1;
  }

  // image and objects stay null: the pictures come from the result's grid, and objectsPng stays
  // empty and is not written.
  ReportNames names;
  names.title = kInputFile;
  names.dataDir = options.dataDir;
  ReportFiles files;
  std::string why;
  if (!buildReport(*result, names, files, why)) {
    err += kTool + why + "\n";
    return 1;
  }

  const std::filesystem::path report(options.output);
  // A bare "report.html" has no parent and gives ".", while "out/report.html" gives "out"; the
  // pictures go into the same directory.
  const std::filesystem::path dir = report.has_parent_path() ? report.parent_path() : ".";
  // Temporaries a killed report left beside its three files, in one pass over the
  // directory.
  io::removeStaleTemporaries(dir.c_str(), {names.inputPng, names.levelledPng,
                                           report.filename().string()});
  // replace stands to the left of && in the next two steps, so a failure does not skip the
  // remaining files and each failure adds its own line to err.
  bool ok = replace(dir / names.inputPng, bytesOf(files.inputPng), err);
  ok = replace(dir / names.levelledPng, bytesOf(files.levelledPng), err) && ok;
  ok = replace(report, files.html, err) && ok;
  if (!ok) return 1;

  out += "wrote " + report.string() + "\n";
  // The report is already on disk and announced here; the exit status still tells the caller that
  // the analysis had errors.
  if (result->status != 0) {
    err += kTool + std::string("the analysis reported errors; they are listed in the report\n");
    return 1;
  }
  return 0;
}

}  // namespace histseg::report
