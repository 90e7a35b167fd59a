#include "batch/steps.hpp"

#include <filesystem>
#include <optional>

#ifdef HISTSEG_BATCH_REPORT
#include "report/layout.hpp"
#include "report/run.hpp"
#endif

namespace histseg::batch::step {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace imageio;

#ifdef HISTSEG_BATCH_REPORT
namespace {

// The pictures of an image analysed by the histogram of its pixels: the region
// analysed (the whole image, or the square of --fit crop), scaled as the objects'
// picture is, its class map under the analysis's limits (0 outside the mask), and
// the counts the analysis was made from.
report::ImagePictures reportPictures(const Options& options, const Analysed& a,
                                     const Result& result) {
  const Square area = options.fit == Fit::Crop ? centredSquare(a.width, a.height)
                                               : Square{0, 0, 0};
  const GrayPicture p = a.image.picture(area, report::kObjectsPictureMaxSide);
  const LevelTable levels = levelTable(result.widenMarks);
  report::ImagePictures pictures;
  pictures.width = p.width;
  pictures.height = p.height;
  pictures.gray = p.averaged;
  pictures.levels.reserve(p.nearest.size());
  for (const std::uint8_t g : p.nearest) pictures.levels.push_back(levels[g]);
  pictures.imageWidth = static_cast<std::size_t>(area.side != 0 ? area.side : a.width);
  pictures.imageHeight = static_cast<std::size_t>(area.side != 0 ? area.side : a.height);
  pictures.grays = a.counts;
  return pictures;
}

}  // namespace
#endif

bool writeReport([[maybe_unused]] TempFolder& folder, [[maybe_unused]] const Job& job,
                 [[maybe_unused]] const Options& options, [[maybe_unused]] const Analysed& a,
                 [[maybe_unused]] const Result& result,
                 [[maybe_unused]] const ReportObjects* objects,
                 [[maybe_unused]] std::string& reason) {
#ifdef HISTSEG_BATCH_REPORT
  report::ReportFiles files;
  report::ReportNames names;
  names.title = fs::path(job.input).filename().string();
  names.objects = objects;
  names.channel = a.channel;
  // The page's classes and levelled picture stay the analysis's; the refined limits
  // are drawn beside its limits.
  if (options.refined && a.applied.limits) names.refined = &*a.applied.limits;
  // A grid analysed is drawn as histseg-report draws it; else the image itself.
  std::optional<report::ImagePictures> pictures;
  if (a.fromCounts) names.image = &pictures.emplace(reportPictures(options, a, result));
  if (!report::buildReport(result, names, files, reason)) return false;
  if (objects != nullptr) {
    folder.write(report::kObjectsPngName,
                 std::string(files.objectsPng.begin(), files.objectsPng.end()));
  }
  folder.write(kReportFile, files.html);
  folder.write(report::kInputPngName, std::string(files.inputPng.begin(), files.inputPng.end()));
  folder.write(report::kLevelledPngName,
               std::string(files.levelledPng.begin(), files.levelledPng.end()));
#endif
  return true;
}

}  // namespace histseg::batch::step
