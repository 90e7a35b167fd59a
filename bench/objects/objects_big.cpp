// The objects of one very large class map: time and peak memory of one call.
//
//   histseg_objects_big [--side N] [--split] [--join] [--int32] [--threads N] [--picture]
//
// Draws a smear of cells (smear.hpp; 150 cells per 1024 x 1024) straight as an 8-bit
// class map of N x N pixels (default 20000; --int32: 32-bit samples), then finds and measures its objects
// ("auto": cells and nuclei, the background left out). The peak resident set size of
// the call is read from /proc/self/status (VmHWM) after clearing it through
// /proc/self/clear_refs once the map is drawn, so it counts the map itself, the
// program, and what the call adds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "objects/objects.hpp"
#include "smear.hpp"

namespace {

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t side = 20000;
  int threads = 1;
  bool wide = false;
  bool picture = false;
  histseg::objects::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--side" && i + 1 < argc)
      side = std::strtoul(argv[++i], nullptr, 10);
    else if (arg == "--threads" && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else if (arg == "--split")
      options.split = true;
    else if (arg == "--join")
      options.join = true;
    else if (arg == "--int32")
      wide = true;
    else if (arg == "--picture")
      picture = true;
    else {
      std::fprintf(stderr,
                   "usage: histseg_objects_big [--side N] [--split] [--join] [--int32] [--threads N] "
                   "[--picture]\n");
      return 2;
    }
  }
  cv::setNumThreads(threads == 0 ? -1 : threads);
  const double scale = static_cast<double>(side) / 1024.0;
  const auto cells = histseg::bench::smearCells(side, static_cast<std::size_t>(150 * scale * scale), 21);
  std::vector<std::uint8_t> map = histseg::bench::smearClassMap(side, cells);
  std::vector<std::int32_t> map32;
  if (wide) {
    map32.assign(map.begin(), map.end());
    map = std::vector<std::uint8_t>();
  }
  const long before = statusKb("VmRSS:");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const auto start = std::chrono::steady_clock::now();
  histseg::objects::Objects found;
  try {
    found = histseg::objects::findObjects(wide ? histseg::objects::classMapView(map32.data(), side, side)
                                               : histseg::objects::classMapView(map.data(), side, side),
                                          options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "histseg_objects_big: %s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = statusKb("VmHWM:");
  const double mb = 1024.0;
  std::printf("side %zu: %zu cells drawn, %zu objects (min-distance %d), %.2f s\n", side, cells.size(),
              found.objects.size(), found.minDistance, seconds);
  std::printf("class map %.0f MB (%s), labels %.0f MB (uint32)\n",
              static_cast<double>(wide ? map32.size() * 4 : map.size()) / 1e6, wide ? "int32" : "uint8",
              static_cast<double>(found.labels.size()) * 4 / 1e6);
  std::printf("resident before the call %.0f MB, peak during it %.0f MB: %.0f MB more, %.2f bytes a pixel\n",
              static_cast<double>(before) / mb, static_cast<double>(peak) / mb,
              static_cast<double>(peak - before) / mb,
              static_cast<double>(peak - before) * 1024.0 / static_cast<double>(side * side));
  if (picture && !wide) {
    const long held = statusKb("VmRSS:");
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    const auto drawn = std::chrono::steady_clock::now();
    const histseg::objects::Gray8View gray{map.data(), side, side, 0};
    histseg::objects::OutlinePicture shown;
    try {
      shown = histseg::objects::outlinePicture(found, gray, 1024);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "histseg_objects_big: %s\n", e.what());
      return 1;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - drawn).count();
    const long top = statusKb("VmHWM:");
    long outlined = 0;
    for (const std::int32_t v : shown.outline) outlined += v != 0 ? 1 : 0;
    std::printf("picture %zu x %zu, %ld outline pixels, %.2f s; resident before %.0f MB, peak %.0f MB: "
                "%.1f MB more\n",
                shown.width, shown.height, outlined, took, static_cast<double>(held) / mb,
                static_cast<double>(top) / mb, static_cast<double>(top - held) / mb);
  }
  return 0;
}
