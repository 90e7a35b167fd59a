// The exports against the objects step they come from, and the GeoJSON of a very
// large number of objects.
//
//   histseg_exports_bench [--side N] [--repeat R] [--grid G] [--dir DIR]
//
// First, a smear of N x N (default 4096; smear.hpp) analysed into its objects as the
// batch's objects step does it (findObjects with the gray image, objects.csv, and
// labels.tif through libvips with deflate), then each format of --export written
// from the same labels and table by its own writer, and all three at once by
// writeExports as the batch writes them; best of R runs (default 5) each.
// Then G x G discs of radius 8, 20 pixels apart (default G 852: 725 904 objects),
// drawn straight as a label image with a table of the objects.csv columns, written
// as objects.geojson once by the exports, and once through a nlohmann::json
// document of the same polygons (the plain way), both to files in DIR (default
// $TMPDIR or /tmp).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <vips/vips8>

#include "exports/exports.hpp"
#include "objects/objects.hpp"
#include "smear.hpp"

namespace {

namespace ex = histseg::exports;
namespace ob = histseg::objects;
using Clock = std::chrono::steady_clock;

double bestOf(int repeat, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void removeTree(const std::string& path) {
  const std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path.c_str());
}

void partOne(std::size_t side, int repeat, const std::string& dir) {
  const double scale = static_cast<double>(side) / 1024.0;
  const auto cells = histseg::bench::smearCells(side, static_cast<std::size_t>(150 * scale * scale), 21);
  const std::vector<std::uint8_t> gray = histseg::bench::smearGray(side, cells, 5);
  const std::vector<std::uint8_t> map = histseg::bench::smearClassMap(side, cells);
  const ob::Gray8View grayView{gray.data(), side, side, 0};
  ob::Objects found;
  std::string csv;
  const std::string tif = dir + "/bench-labels.tif";
  const double objects = bestOf(repeat, [&] {
    found = ob::findObjects(ob::classMapView(map.data(), side, side), ob::Options{}, &grayView);
    csv = ob::objectsCsv(found);
    vips::VImage::new_from_memory(found.labels.data(), found.labels.size() * 4, static_cast<int>(side),
                                  static_cast<int>(side), 1, VIPS_FORMAT_UINT)
        .tiffsave(tif.c_str(),
                  vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
  });
  const ex::ObjectTable table = ex::parseObjectsCsv(csv);
  ex::Source source;
  source.labels = {found.labels.data(), side, side};
  source.gray = gray.data();
  source.table = &table;
  const std::string zarr = dir + "/bench-labels.ome.zarr";
  const double geojson = bestOf(repeat, [&] { ex::writeGeoJson(source, dir + "/bench.geojson"); });
  const double roi = bestOf(repeat, [&] { ex::writeRoiZip(source, dir + "/bench.roi.zip"); });
  const double ngff = bestOf(repeat, [&] {
    removeTree(zarr);
    ex::writeOmeZarr(source, zarr);
  });
  // As the batch writes them: one call, one check and one trace shared by the formats.
  const std::string folder = dir + "/bench-exports";
  const double together = bestOf(repeat, [&] {
    removeTree(folder);
    if (::mkdir(folder.c_str(), 0777) != 0) throw std::runtime_error("cannot make " + folder);
    ex::writeExports(source, ex::kGeoJson | ex::kImageJ | ex::kOmeZarr, folder);
  });
  std::printf("side %zu, %zu objects; best of %d, seconds\n", side, found.objects.size(), repeat);
  std::printf("objects step (findObjects + objects.csv + labels.tif) %.4f\n", objects);
  std::printf("geojson %.4f (%.2f of the step)\nimagej %.4f (%.2f)\nome-zarr %.4f (%.2f)\n", geojson,
              geojson / objects, roi, roi / objects, ngff, ngff / objects);
  const double all = geojson + roi + ngff;
  std::printf("the three one by one %.4f: step with them %.2f x the step alone\n", all,
              (objects + all) / objects);
  std::printf("the three by writeExports %.4f: step with them %.2f x the step alone\n", together,
              (objects + together) / objects);
  removeTree(zarr);
  removeTree(folder);
}

// Discs of radius 8 on a grid, labelled in raster order of their first pixels.
void drawDiscs(std::size_t grid, std::vector<std::uint32_t>& labels, std::string& csv, std::size_t& side) {
  constexpr int kSpacing = 20, kRadius = 8;
  side = grid * kSpacing;
  labels.assign(side * side, 0);
  csv = ob::objectsCsvHeader(false);
  // The columns past those filled below are left empty.
  const auto columns = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), ',')) + 1;
  const std::string empty(columns - 15, ',');
  std::uint32_t id = 0;
  for (std::size_t gy = 0; gy < grid; ++gy) {
    for (std::size_t gx = 0; gx < grid; ++gx) {
      ++id;
      const int cx = static_cast<int>(gx) * kSpacing + kSpacing / 2;
      const int cy = static_cast<int>(gy) * kSpacing + kSpacing / 2;
      int area = 0;
      for (int y = -kRadius; y <= kRadius; ++y) {
        for (int x = -kRadius; x <= kRadius; ++x) {
          if (x * x + y * y > kRadius * kRadius) continue;
          labels[static_cast<std::size_t>(cy + y) * side + static_cast<std::size_t>(cx + x)] = id;
          ++area;
        }
      }
      char row[256];
      std::snprintf(row, sizeof row,
                    "%u,50,%d,52.9117,18.1259,0.8432,%d.0000,%d.0000,%d,%d,17,17,,,0", id, area, cx,
                    cy, cx - kRadius, cy - kRadius);
      csv += row;
      csv += empty;
      csv += '\n';
    }
  }
}

// The plain way: the same features as a nlohmann::json document, dumped.
void plainGeoJson(const ex::Source& source, const std::string& path) {
  const std::vector<ex::Box> boxes =
      ex::boxesOf(source.labels, static_cast<std::uint32_t>(source.table->rows.size()));
  nlohmann::json features = nlohmann::json::array();
  ex::Tracer tracer;
  for (std::uint32_t id = 1; id < boxes.size(); ++id) {
    nlohmann::json rings = nlohmann::json::array();
    for (const ex::TracedRing& r : tracer.rings(source.labels, id, boxes[id])) {
      nlohmann::json ring = nlohmann::json::array();
      for (const ex::Point p : r.corners) ring.push_back({p.x, p.y});
      ring.push_back({r.corners[0].x, r.corners[0].y});
      rings.push_back(std::move(ring));
    }
    nlohmann::json measurements = nlohmann::json::object();
    const std::vector<std::string>& row = source.table->rows[id - 1];
    for (std::size_t c = 0; c < row.size(); ++c) {
      measurements[source.table->columns[c]] = row[c].empty() ? nlohmann::json(nullptr)
                                                              : nlohmann::json(std::stod(row[c]));
    }
    features.push_back({{"type", "Feature"},
                        {"geometry", {{"type", "Polygon"}, {"coordinates", std::move(rings)}}},
                        {"properties",
                         {{"objectType", "detection"},
                          {"id", id},
                          {"classification", {{"name", "level 50"}, {"color", {128, 128, 128}}}},
                          {"measurements", std::move(measurements)}}}});
  }
  std::ofstream(path) << nlohmann::json({{"type", "FeatureCollection"}, {"features", features}}).dump();
}

void partTwo(std::size_t grid, const std::string& dir) {
  std::vector<std::uint32_t> labels;
  std::string csv;
  std::size_t side = 0;
  drawDiscs(grid, labels, csv, side);
  const ex::ObjectTable table = ex::parseObjectsCsv(csv);
  ex::Source source;
  source.labels = {labels.data(), side, side};
  source.table = &table;
  const double ours = bestOf(1, [&] { ex::writeGeoJson(source, dir + "/bench-many.geojson"); });
  const double plain = bestOf(1, [&] { plainGeoJson(source, dir + "/bench-plain.geojson"); });
  std::printf("%zu objects on %zu x %zu: objects.geojson %.2f s, through a json document %.2f s\n",
              table.rows.size(), side, side, ours, plain);
  std::remove((dir + "/bench-many.geojson").c_str());
  std::remove((dir + "/bench-plain.geojson").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  std::size_t side = 4096, grid = 852;
  int repeat = 5;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--side") side = std::strtoul(argv[i + 1], nullptr, 10);
    else if (arg == "--repeat") repeat = std::atoi(argv[i + 1]);
    else if (arg == "--grid") grid = std::strtoul(argv[i + 1], nullptr, 10);
    else if (arg == "--dir") dir = argv[i + 1];
  }
  cv::setNumThreads(1);
  try {
    partOne(side, repeat, dir);
    partTwo(grid, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "histseg_exports_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
