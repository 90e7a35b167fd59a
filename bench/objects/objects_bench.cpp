// The objects of a 1024 x 1024 class map, measured, against the analysis that makes
// the class map from its file (load, histogram and levelling as histseg-batch does
// them), side by side in one run.
//
//   histseg_objects_bench [--threads N] [--dump DIR] [Google Benchmark flags]
//
// The image is a synthetic smear (smear.hpp), written once as PNG (zlib level 6)
// and as uncompressed TIFF into a scratch directory under $TMPDIR. --threads sets
// OpenCV's threads (default 1, one core like scikit-image; 0 leaves OpenCV's own
// choice). --dump writes the class map (int32), the gray image and info.json there
// for bench/objects/compare.py.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>
#include <vips/vips8>

#include "imageio/gray_image.hpp"
#include "histseg/histseg.hpp"
#include "objects/objects.hpp"
#include "smear.hpp"

namespace {

namespace ob = histseg::objects;
namespace fs = std::filesystem;

constexpr std::size_t kSide = 1024;
constexpr std::size_t kCells = 150;
constexpr unsigned kSeed = 21;

struct Inputs {
  fs::path dir;
  std::string png;
  std::string tiff;
  std::vector<std::uint8_t> gray;
  std::vector<std::uint16_t> classMap;  // the analysis' levels (they may pass 255)
  std::vector<std::uint8_t> classMap8;  // the same in 8 bits when every level fits
};

// The analysis of an image file as histseg-batch does it for an image held in
// memory: decode, bring to the 170 x 170 grid, analyse, and level every pixel of the
// whole image by the class limits.
void analyseFile(const std::string& path, histseg::Analyser& analyser, histseg::Result& result,
                 std::vector<std::uint16_t>& classMap) {
  histseg::imageio::ImageHeader header;
  const vips::VImage image = histseg::imageio::openImage(path, std::uint64_t{1} << 31, header);
  const vips::VImage gray = histseg::imageio::decodedInMemory(histseg::imageio::grayOf(image));
  const histseg::Image grid = histseg::imageio::analysisGrid(gray, histseg::imageio::Fit::Squash);
  analyser.analyse(grid, result);
  const auto table = histseg::levelTable(result.widenMarks);
  const auto* pixels = static_cast<const std::uint8_t*>(gray.data());
  const std::size_t n = static_cast<std::size_t>(gray.width()) * static_cast<std::size_t>(gray.height());
  classMap.resize(n);
  for (std::size_t i = 0; i < n; ++i) classMap[i] = static_cast<std::uint16_t>(table[pixels[i]]);
}

Inputs& inputs() {
  static Inputs in = [] {
    Inputs made;
    const char* tmp = std::getenv("TMPDIR");
    made.dir = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
               ("histseg-objects-bench-" + std::to_string(::getpid()));
    fs::create_directories(made.dir);
    const auto cells = histseg::bench::smearCells(kSide, kCells, kSeed);
    made.gray = histseg::bench::smearGray(kSide, cells, kSeed);
    const vips::VImage image =
        vips::VImage::new_from_memory(made.gray.data(), made.gray.size(), kSide, kSide, 1, VIPS_FORMAT_UCHAR);
    made.png = (made.dir / "smear.png").string();
    made.tiff = (made.dir / "smear.tif").string();
    image.pngsave(made.png.c_str(), vips::VImage::option()->set("compression", 6));
    image.tiffsave(made.tiff.c_str());
    histseg::Analyser analyser;
    auto result = std::make_unique<histseg::Result>();
    analyseFile(made.png, analyser, *result, made.classMap);
    if (*std::max_element(made.classMap.begin(), made.classMap.end()) <= 255) {
      made.classMap8.assign(made.classMap.begin(), made.classMap.end());
    }
    return made;
  }();
  return in;
}

// The class map as histseg-batch writes levelled.png: 8-bit when every level fits.
ob::ClassMapView classMap() {
  const Inputs& in = inputs();
  return in.classMap8.empty() ? ob::classMapView(in.classMap.data(), kSide, kSide)
                              : ob::classMapView(in.classMap8.data(), kSide, kSide);
}
ob::Gray8View grayView() { return {inputs().gray.data(), kSide, kSide, 0}; }

void analysis(benchmark::State& state, const std::string& path) {
  histseg::Analyser analyser;
  auto result = std::make_unique<histseg::Result>();
  std::vector<std::uint16_t> map;
  for (auto _ : state) {
    analyseFile(path, analyser, *result, map);
    benchmark::DoNotOptimize(map.data());
  }
  if (map != inputs().classMap) state.SkipWithError("the analysis gave another class map");
}

void BM_Analysis_Png(benchmark::State& state) { analysis(state, inputs().png); }
void BM_Analysis_Tiff(benchmark::State& state) { analysis(state, inputs().tiff); }

void objects(benchmark::State& state, const ob::Options& options) {
  const ob::ClassMapView map = classMap();
  const ob::Gray8View gray = grayView();
  std::size_t count = 0;
  for (auto _ : state) {
    const ob::Objects found = ob::findObjects(map, options, &gray);
    count = found.objects.size();
    benchmark::DoNotOptimize(found.labels.data());
  }
  state.counters["objects"] = static_cast<double>(count);
}

ob::Options options(bool join, bool split, std::int64_t minArea) {
  ob::Options o;
  o.join = join;
  o.split = split;
  o.minArea = minArea;
  return o;
}

// The min-distance the split chooses at the default minimum area: at min-area 1 the
// median region is a speck of noise, and the default would be 1.
std::int32_t cellMinDistance() {
  static const std::int32_t md =
      ob::findObjects(classMap(), options(true, true, ob::kDefaultMinArea)).minDistance;
  return md;
}

ob::Options splitAtMinArea1() {
  ob::Options o = options(true, true, 1);
  o.minDistance = cellMinDistance();
  return o;
}

void BM_Objects(benchmark::State& state) { objects(state, options(false, false, ob::kDefaultMinArea)); }
void BM_Objects_MinArea1(benchmark::State& state) { objects(state, options(false, false, 1)); }
void BM_Objects_Join(benchmark::State& state) { objects(state, options(true, false, 1)); }
void BM_Objects_JoinSplit(benchmark::State& state) { objects(state, splitAtMinArea1()); }
void BM_Objects_Split(benchmark::State& state) { objects(state, options(false, true, ob::kDefaultMinArea)); }
void BM_ObjectsCsv(benchmark::State& state) {
  const ob::Gray8View gray = grayView();
  const ob::Objects found = ob::findObjects(classMap(), options(false, false, 1), &gray);
  for (auto _ : state) benchmark::DoNotOptimize(ob::objectsCsv(found));
}

BENCHMARK(BM_Analysis_Png)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analysis_Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objects_MinArea1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objects_Join)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objects_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Objects_JoinSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsCsv)->Unit(benchmark::kMillisecond);

// Removes "--name VALUE" from the arguments and returns VALUE ("" when absent).
std::string takeValue(int& argc, char** argv, const char* name) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0 && i + 1 < argc) {
      value = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return value;
}

void writeRaw(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void dump(const fs::path& dir) {
  fs::create_directories(dir);
  const std::vector<std::int32_t> wide(inputs().classMap.begin(), inputs().classMap.end());
  writeRaw(dir / "class_map.raw", wide.data(), wide.size() * 4);
  writeRaw(dir / "gray.raw", inputs().gray.data(), inputs().gray.size());
  const ob::Gray8View gray = grayView();
  const ob::Objects plain = ob::findObjects(classMap(), options(false, false, 1), &gray);
  const ob::Objects split = ob::findObjects(classMap(), splitAtMinArea1(), &gray);
  std::string levels;
  for (const std::int32_t l : plain.levels) levels += (levels.empty() ? "" : ", ") + std::to_string(l);
  const std::string info = "{\"side\": " + std::to_string(kSide) + ", \"levels\": [" + levels +
                           "], \"objects\": " + std::to_string(plain.objects.size()) +
                           ", \"split_objects\": " + std::to_string(split.objects.size()) +
                           ", \"min_distance\": " + std::to_string(split.minDistance) + "}\n";
  writeRaw(dir / "info.json", info.data(), info.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string threads = takeValue(argc, argv, "--threads");
  const std::string dumpDir = takeValue(argc, argv, "--dump");
  if (!histseg::imageio::startVips(argv[0])) {
    std::fprintf(stderr, "histseg_objects_bench: libvips did not start\n");
    return 1;
  }
  cv::setNumThreads(threads.empty() ? 1 : std::atoi(threads.c_str()) == 0 ? -1 : std::atoi(threads.c_str()));
  int status = 0;
  try {
    if (!dumpDir.empty()) dump(dumpDir);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "histseg_objects_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(inputs().dir, ignored);
  return status;
}
