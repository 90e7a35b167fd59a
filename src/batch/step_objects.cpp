#include "batch/steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "batch/objects_out.hpp"
#include "imageio/pictures.hpp"
#ifdef HISTSEG_BATCH_OBJECTS
#include "imageio/labels_tiff.hpp"
#include "objects/objects.hpp"
#include "objects/tiled.hpp"
#endif
#ifdef HISTSEG_BATCH_REPORT
#include "report/layout.hpp"
#endif

namespace histseg::batch::step {

using nlohmann::json;
using namespace imageio;

#if defined(HISTSEG_BATCH_OBJECTS) && defined(HISTSEG_BATCH_REPORT)
namespace {

// The report's section of the objects: their picture over the gray image and, per
// class (those without objects here too, as in the summary row), the figures of
// the summary row with the number touching the border.
ReportObjects reportObjects(const objects::Objects& found, const std::vector<std::int32_t>& absent,
                            objects::OutlinePicture picture) {
  ReportObjects section;
  section.width = static_cast<int>(picture.width);
  section.height = static_cast<int>(picture.height);
  section.gray = std::move(picture.gray);
  section.outline = std::move(picture.outline);
  section.imageWidth = found.width;
  section.imageHeight = found.height;
  section.pixelSize = found.pixelSize;
  std::vector<std::int64_t> areas;
  for (const objects::ClassCount& c : found.classes) {
    std::int64_t border = 0;
    for (const objects::Object& o : found.objects) border += o.level == c.level && o.border ? 1 : 0;
    section.classes.push_back({c.level, c.count, c.medianArea, border});
  }
  for (const std::int32_t level : absent) section.classes.push_back({level, 0, std::nan(""), 0});
  std::sort(section.classes.begin(), section.classes.end(),
            [](const auto& l, const auto& r) { return l.level < r.level; });
  for (const objects::Object& o : found.objects) {
    areas.push_back(o.area);
    section.total.border += o.border ? 1 : 0;
  }
  section.total.count = static_cast<std::int64_t>(found.objects.size());
  section.total.medianArea = objects::medianArea(std::move(areas));
  return section;
}

}  // namespace
#endif

#ifdef HISTSEG_BATCH_OBJECTS
namespace {

// The objects of the class map: objects.csv and labels.tif, and the counts for the
// summary row; with `onReport`, also what the report shows of them. The class map is
// the whole image levelled (0 outside the mask), held in memory with the gray image
// and the labels, whatever the image's size.
// The gray image and mask the objects are measured on, in memory: the text image's
// grid, or the image decoded for the analysis (openGray keeps every image in memory
// when objects are asked for); `grid` holds a text image's.
const ImageLoad& objectImage(const Analysed& a, const Result& result, ImageLoad& grid) {
  if (!a.text) return a.image;
  grid = ImageLoad::ofGrid(result.image);
  return grid;
}

// The levels the gray image holds, seen through the levelling.
std::array<bool, 65536> levelsPresent(const std::uint8_t* grays, std::size_t pixels,
                                      const LevelTable& levels) {
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < pixels; ++i) seen[grays[i]] = true;
  std::array<bool, 65536> present{};
  for (std::size_t g = 0; g < seen.size(); ++g) {
    if (seen[g]) present[static_cast<std::size_t>(levels[g])] = true;
  }
  return present;
}

// The objects' options for one image: the levels asked for that it holds (a level
// it lacks goes to `absent` and has no objects here, rather than failing the image:
// images of a batch need not all hold every class), and --pixel-size, else the
// size the file records, if any.
objects::Options wantedFor(const Options& options, const std::array<bool, 65536>& present,
                           const std::optional<double>& recordedPixelSize,
                           std::vector<std::int32_t>& absent) {
  objects::Options wanted = options.objectOptions;
  if (!wanted.pixelSize) wanted.pixelSize = recordedPixelSize;
  if (!wanted.levels.empty()) {
    std::vector<std::int32_t> kept;
    for (const std::int32_t level : wanted.levels) {
      (level < 65536 && present[static_cast<std::size_t>(level)] ? kept : absent).push_back(level);
    }
    wanted.levels = kept;
  }
  return wanted;
}

// The objects of the class map, for the levels asked for that the map holds (all
// those chosen with auto); `absent` gets the levels asked for that it lacks.
objects::Objects findIn(const objects::ClassMapView& classMap, const std::array<bool, 65536>& present,
                        const objects::Gray8View& grayView, const objects::SampleView* samples,
                        const Options& options, const std::optional<double>& recordedPixelSize,
                        std::vector<std::int32_t>& absent) {
  const objects::Options wanted = wantedFor(options, present, recordedPixelSize, absent);
  if (!options.objectOptions.levels.empty() && wanted.levels.empty()) {
    objects::Objects none;
    none.width = grayView.width;
    none.height = grayView.height;
    none.labels.assign(grayView.width * grayView.height, 0);
    none.pixelSize = wanted.pixelSize;
    return none;
  }
  return objects::findObjects(classMap, wanted, &grayView, samples);
}

void writeLabels(TempFolder& folder, const objects::Objects& found) {
  if (!writeLabelsTiff(folder.file(kLabelsTif), found.labels.data(),
                       static_cast<int>(found.width), static_cast<int>(found.height))) {
    throw ImageError(std::string(kLabelsTif) + " could not be written");
  }
  folder.recordFile(kLabelsTif);
}

// The summary row's figures: per level asked for or found, ascending, the count and
// the median area (null without objects).
ObjectCounts objectCounts(const objects::Objects& found, const std::vector<std::int32_t>& absent) {
  ObjectCounts out;
  std::vector<std::pair<std::int32_t, std::pair<std::int64_t, double>>> perClass;
  for (const objects::ClassCount& c : found.classes) perClass.push_back({c.level, {c.count, c.medianArea}});
  for (const std::int32_t level : absent) perClass.push_back({level, {0, std::nan("")}});
  std::sort(perClass.begin(), perClass.end());
  for (const auto& [level, figures] : perClass) {
    out.levels.push_back(level);
    out.counts.push_back(figures.first);
    out.medianAreas.push_back(std::isfinite(figures.second) ? std::optional(figures.second)
                                                            : std::nullopt);
  }
  out.total = found.objects.size();
  out.choice = found.choice;
  out.droppedSmall = static_cast<std::uint64_t>(found.droppedSmall);
  out.droppedSpecks = static_cast<std::uint64_t>(found.droppedSpecks);
  out.droppedBorder = static_cast<std::uint64_t>(found.droppedBorder);
  return out;
}

// result.json's "objects": how the classes were chosen and what was dropped.
json objectsRecord(const objects::Objects& found) {
  return {{"choice", found.choice},
          {"background", found.background != 0 ? json(found.background) : json(nullptr)},
          {"levels", found.levels},
          {"speck_levels", found.speckLevels},
          {"background_levels", found.backgroundLevels},
          {"min_area", found.minArea},
          {"split_height", found.splitHeight > 0 ? json(found.splitHeight) : json(nullptr)},
          {"objects", found.objects.size()},
          {"dropped",
           {{"small", found.droppedSmall}, {"specks", found.droppedSpecks},
            {"border", found.droppedBorder}}}};
}

// Whether the objects are found a tile at a time: asked for, or an image of more than
// kTiledObjectsPixels without a mask (a masked image's class map is held whole).
bool tiledObjects(const Options& options, std::size_t width, std::size_t height, bool masked) {
  return !masked && (options.objectTile != 0 || width * height > Options::kTiledObjectsPixels);
}

// The objects a tile at a time over the image in memory, labels.tif written as the
// rows of tiles come, as a tiled pyramidal BigTIFF; with `picture`, the labels its
// picture shows gathered from those rows too.
objects::Objects findTiled(TempFolder& folder, const Options& options, const ImageLoad& image,
                           const LevelTable& levels, const objects::Options& wanted,
                           objects::PictureSamples* picture) {
  const auto width = static_cast<std::size_t>(image.width());
  const auto height = static_cast<std::size_t>(image.height());
  const std::uint8_t* const grays = image.grayPixels();
  const std::uint16_t* const wide = image.samplePixels();
  objects::TileSource source;
  source.width = width;
  source.height = height;
  source.grayLevels = levels.data();
  source.withGray = true;
  source.withSamples = wide != nullptr;
  source.read = [&](const objects::Window& w, std::vector<std::uint8_t>& samples, std::vector<std::uint8_t>&,
                    std::vector<std::uint16_t>& samples16) {
    samples.resize(w.width * w.height);
    if (wide != nullptr) samples16.resize(w.width * w.height);
    for (std::size_t y = 0; y < w.height; ++y) {
      const std::size_t from = (w.y + y) * width + w.x;
      std::copy_n(grays + from, w.width, samples.data() + y * w.width);
      if (wide != nullptr) std::copy_n(wide + from, w.width, samples16.data() + y * w.width);
    }
  };
  TiledLabelsWriter labels(folder.file(kLabelsTif), width, height);
  const objects::TileLayout layout{options.objectTile != 0 ? options.objectTile : Options::kObjectTile,
                                   options.objectOverlap};
  objects::Objects found = objects::findObjectsTiled(
      source, wanted, layout,
      [&](std::size_t y, std::size_t rows, const std::uint32_t* l) {
        labels.append(l, rows);
        if (picture != nullptr) picture->take(y, rows, width, l);
      });
  labels.finish();
  folder.recordFile(kLabelsTif);
  return found;
}

// No level asked for is in the image: no object, and labels.tif all background,
// written a band of rows at a time as the tiles' labels are.
objects::Objects noObjectsTiled(TempFolder& folder, std::size_t width, std::size_t height,
                                const objects::Options& wanted) {
  TiledLabelsWriter labels(folder.file(kLabelsTif), width, height);
  const std::size_t band = std::clamp<std::size_t>((std::size_t{1} << 22) / std::max<std::size_t>(width, 1),
                                                   1, std::max<std::size_t>(height, 1));
  const std::vector<std::uint32_t> background(width * band, 0);
  for (std::size_t y = 0; y < height; y += band) labels.append(background.data(), std::min(band, height - y));
  labels.finish();
  folder.recordFile(kLabelsTif);
  objects::Objects none;
  none.width = width;
  none.height = height;
  none.pixelSize = wanted.pixelSize;
  return none;
}

// The objects found a tile at a time. A tiled run holds no whole label image: the
// report's picture is gathered from the rows of labels as they pass; no exports.
ObjectCounts writeTiled(TempFolder& folder, const Options& options, const ImageLoad& image,
                        const LevelTable& levels, const std::optional<double>& recordedPixelSize,
                        [[maybe_unused]] ReportObjects* onReport, json& record) {
  const auto width = static_cast<std::size_t>(image.width());
  const auto height = static_cast<std::size_t>(image.height());
  const std::uint8_t* const grays = image.grayPixels();
  std::vector<std::int32_t> absent;
  const objects::Options wanted =
      wantedFor(options, levelsPresent(grays, width * height, levels), recordedPixelSize, absent);
  objects::PictureSamples samples;
  objects::PictureSamples* picture = nullptr;
#ifdef HISTSEG_BATCH_REPORT
  if (onReport != nullptr) {
    samples = objects::pictureSamples(width, height,
                                      static_cast<std::size_t>(report::kObjectsPictureMaxSide));
    picture = &samples;
  }
#endif
  const bool noneAsked = !options.objectOptions.levels.empty() && wanted.levels.empty();
  const objects::Objects found = noneAsked ? noObjectsTiled(folder, width, height, wanted)
                                           : findTiled(folder, options, image, levels, wanted, picture);
#ifdef HISTSEG_BATCH_REPORT
  if (onReport != nullptr) {
    const objects::Gray8View grayView{grays, width, height, 0};
    *onReport = reportObjects(found, absent, objects::outlinePicture(found, samples, grayView));
  }
#endif
  folder.write(kObjectsCsv, objects::objectsCsv(found));
  record = objectsRecord(found);
  return objectCounts(found, absent);
}

}  // namespace

// The objects' files; returns the summary row's figures, and `record` gets
// result.json's "objects".
ObjectCounts writeObjects(TempFolder& folder, const Options& options, const Analysed& a,
                          const Result& result, [[maybe_unused]] ReportObjects* onReport,
                          json& record) {
  ImageLoad grid;
  const ImageLoad& image = objectImage(a, result, grid);
  const auto width = static_cast<std::size_t>(image.width());
  const auto height = static_cast<std::size_t>(image.height());
  const std::uint8_t* const grays = image.grayPixels();
  const std::uint8_t* const inside = image.maskPixels();
  const LevelTable& levels = a.applied.levels;
  if (tiledObjects(options, width, height, inside != nullptr)) {
    return writeTiled(folder, options, image, levels, a.text ? std::nullopt : a.pixelSize,
                      onReport, record);
  }
  // Unmasked, the class map is the gray image seen through the levels; a mask's
  // pixels outside get level 0 in a map of its own.
  std::vector<std::uint16_t> classMap(inside != nullptr ? width * height : 0);
  std::array<bool, 65536> present{};
  if (inside != nullptr) {
    for (std::size_t i = 0; i < classMap.size(); ++i) {
      classMap[i] = static_cast<std::uint16_t>(inside[i] == 0 ? 0 : levels[grays[i]]);
      present[classMap[i]] = true;
    }
  } else {
    present = levelsPresent(grays, width * height, levels);
  }
  const objects::ClassMapView view =
      inside != nullptr ? objects::classMapView(classMap.data(), width, height)
                        : objects::levelledGrayView(grays, levels.data(), width, height);
  std::vector<std::int32_t> absent;
  const objects::Gray8View grayView{grays, width, height, 0};
  objects::SampleView sampleView;
  const std::uint16_t* const samples = image.samplePixels();
  if (samples != nullptr) sampleView = {samples, width, height, 0};
  objects::Objects found =
      findIn(view, present, grayView, samples == nullptr ? nullptr : &sampleView, options,
             a.text ? std::nullopt : a.pixelSize, absent);
  // The class map is not needed past here, and the picture's scaling wants room.
  std::vector<std::uint16_t>().swap(classMap);
#ifdef HISTSEG_BATCH_REPORT
  if (onReport != nullptr) {
    *onReport = reportObjects(
        found, absent,
        objects::outlinePicture(found, grayView,
                                static_cast<std::size_t>(report::kObjectsPictureMaxSide)));
  }
#endif
  const std::string table = objects::objectsCsv(found);
  folder.write(kObjectsCsv, table);
  writeLabels(folder, found);
#ifdef HISTSEG_BATCH_EXPORTS
  if (options.exports != 0) writeObjectExports(folder, found, table, grays, options.exports);
#endif
  record = objectsRecord(found);
  return objectCounts(found, absent);
}
#endif

}  // namespace histseg::batch::step
