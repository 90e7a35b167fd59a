// histseg_objects_probe: the objects library on a class map stored as raw samples,
// for the tests and benchmarks that hold it against other programs.
//
//   histseg_objects_probe --map FILE --width W --height H [--type u8|u16|i32]
//       [--gray FILE] [--objects auto|darker|brighter|25,50] [--join] [--split]
//       [--keep-holes] [--split-height H] [--min-distance N]
//       [--min-area N] [--drop-border] [--pixel-size UM]
//       [--labels FILE] [--csv FILE] [--repeat N]
//
// FILE holds W * H samples of the type, rows packed, in the machine's byte order;
// --gray the same number of bytes. Prints "objects N min_distance M", then one line
// per object: id level area perimeter diameter circularity centroid_x centroid_y
// bbox_x bbox_y bbox_width bbox_height mean_gray sd_gray border, the real numbers in
// the shortest form that reads back to the same double. --labels writes the labels
// (uint32, rows packed), --csv objects.csv. --repeat runs the whole call N times and
// prints the median time of one on standard error. Exit status 2 for bad arguments
// (the library's std::invalid_argument included), 1 when a file cannot be read or
// written.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "objects/objects.hpp"

#ifdef HISTSEG_OPENCV_SERIAL
#include <opencv2/core.hpp>
#endif

namespace {

namespace ob = histseg::objects;

struct Usage : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string shortest(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

long long integer(const std::string& name, const std::string& text) {
  long long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw Usage(name + ": not an integer: " + text);
  return v;
}

int run(int argc, char** argv) {
  std::string mapPath, grayPath, labelsPath, csvPath, type = "u8";
  long long width = -1, height = -1, repeat = 1;
  ob::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--map")
      mapPath = value();
    else if (arg == "--gray")
      grayPath = value();
    else if (arg == "--labels")
      labelsPath = value();
    else if (arg == "--csv")
      csvPath = value();
    else if (arg == "--type")
      type = value();
    else if (arg == "--width")
      width = integer(arg, value());
    else if (arg == "--height")
      height = integer(arg, value());
    else if (arg == "--repeat")
      repeat = integer(arg, value());
    else if (arg == "--objects")
      ob::parseChoice(value(), options);
    else if (arg == "--join")
      options.join = true;
    else if (arg == "--split")
      options.split = true;
    else if (arg == "--keep-holes")
      options.keepHoles = true;
    else if (arg == "--split-height")
      options.splitHeight = std::stod(value());
    else if (arg == "--drop-border")
      options.dropBorder = true;
    else if (arg == "--min-area")
      options.minArea = integer(arg, value());
    else if (arg == "--min-distance")
      options.minDistance = static_cast<std::int32_t>(integer(arg, value()));
    else if (arg == "--pixel-size")
      options.pixelSize = std::stod(value());
    else
      throw Usage("unknown argument " + arg);
  }
  if (mapPath.empty() || width < 0 || height < 0 || repeat < 1)
    throw Usage("--map, --width and --height are needed");
  const std::size_t sampleBytes = type == "u8" ? 1 : type == "u16" ? 2 : type == "i32" ? 4 : 0;
  if (sampleBytes == 0) throw Usage("--type: u8, u16 or i32");
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  // Read into buffers aligned for their samples.
  const std::vector<char> raw = readAll(mapPath);
  if (raw.size() != pixels * sampleBytes) throw std::runtime_error(mapPath + ": not W * H samples");
  std::vector<std::int32_t> storage((raw.size() + 3) / 4);
  std::memcpy(storage.data(), raw.data(), raw.size());
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  ob::ClassMapView view =
      type == "u8"    ? ob::classMapView(reinterpret_cast<const std::uint8_t*>(storage.data()), w, h)
      : type == "u16" ? ob::classMapView(reinterpret_cast<const std::uint16_t*>(storage.data()), w, h)
                      : ob::classMapView(storage.data(), w, h);
  std::vector<char> grayBytes;
  ob::Gray8View gray;
  if (!grayPath.empty()) {
    grayBytes = readAll(grayPath);
    if (grayBytes.size() != pixels) throw std::runtime_error(grayPath + ": not W * H bytes");
    gray = {reinterpret_cast<const std::uint8_t*>(grayBytes.data()), w, h, 0};
  }

  std::vector<double> seconds;
  ob::Objects found;
  for (long long r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    found = ob::findObjects(view, options, grayPath.empty() ? nullptr : &gray);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (repeat > 1) {
    std::sort(seconds.begin(), seconds.end());
    std::fprintf(stderr, "median %.6f s of %lld\n", seconds[seconds.size() / 2], repeat);
  }

  std::string text = "objects " + std::to_string(found.objects.size()) + " min_distance " +
                     std::to_string(found.minDistance) + " split_height " +
                     std::to_string(found.splitHeight) + " min_area " + std::to_string(found.minArea) +
                     "\n";
  for (const ob::Object& o : found.objects) {
    text += std::to_string(o.id) + ' ' + std::to_string(o.level) + ' ' + std::to_string(o.area);
    for (const double v : {o.perimeter, o.diameter, o.circularity, o.centroidX, o.centroidY})
      text += ' ' + shortest(v);
    for (const int v : {o.bboxX, o.bboxY, o.bboxWidth, o.bboxHeight}) text += ' ' + std::to_string(v);
    text += ' ' + shortest(o.meanGray) + ' ' + shortest(o.sdGray) + (o.border ? " 1\n" : " 0\n");
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!labelsPath.empty()) writeAll(labelsPath, found.labels.data(), found.labels.size() * 4);
  if (!csvPath.empty()) {
    const std::string csv = ob::objectsCsv(found);
    writeAll(csvPath, csv.data(), csv.size());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef HISTSEG_OPENCV_SERIAL
  // OpenCV's workers are invisible to ThreadSanitizer (objects_test_main.cpp).
  cv::setNumThreads(0);
#endif
  try {
    return run(argc, argv);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "histseg_objects_probe: %s\n", e.what());
    return 2;
  } catch (const std::out_of_range& e) {
    std::fprintf(stderr, "histseg_objects_probe: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "histseg_objects_probe: %s\n", e.what());
    return 1;
  }
}
