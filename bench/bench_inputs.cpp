/*
 * Takes an image through the run's stages as far as the widening and keeps the marks after each
 * marking stage, so a benchmark can start from any of them. The bundled sample is loaded once per
 * process and shared read-only. A console on the null device and a temporary data directory serve
 * runs that need real output calls and files.
 */
#include "bench_inputs.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <stdlib.h>  // mkdtemp (POSIX)

#include "histogram/histogram.hpp"
#include "histogram/smoothing.hpp"
#include "histseg/console.hpp"
#include "intervals/intervals.hpp"
#include "intervals/width_search_exp.hpp"
#include "read/reader.hpp"

namespace histseg::bench {

// The same stage order as the run, so that every stage benchmark starts from exactly
// what that stage gets in a real run on the sample.
bool loadSample(const char* path, SampleStages& out) {
  SilentConsole quiet;
  ExpRows rows;
  out = SampleStages{};
  ReadSummary summary;
  if (readImage(quiet, path, out.matrice, summary) != ReadStatus::Ok) return false;
  calcHist(out.matrice, out.Hist);
  filtru_f11(out.Hist);
  filtru_f11(out.Hist);
  filtru_median(out.Hist);
  std::int32_t prag1 = 0;
  std::int32_t prag2 = 0;
  pragHNT(quiet, out.Hist, prag1, prag2, out.screened);
  itervaleGauss(quiet, out.Hist, out.screened);
  // The fit works on a copy, so `screened` still holds the marks it started from.
  out.fitted = out.screened;
  gaussCalc1(quiet, rows, out.Hist, out.fitted, out.errors_min, out.b_min);
  out.widened = out.fitted;
  transformGauss(quiet, out.Hist, out.widened, out.errors_min, out.b_min);
  return true;
}

const SampleStages& bundledSample() {
  static SampleStages stages;
  // Static initialisation runs once, even when several threads call first; `stages` must be
  // declared before it.
  static const bool loaded = loadSample(kSampleImage, stages);
  if (!loaded) {
    std::fprintf(stderr, "histseg_bench: cannot read the sample image %s\n", kSampleImage);
    std::exit(1);
  }
  return stages;
}

NullDeviceConsole::NullDeviceConsole() : sink_(std::fopen("/dev/null", "w")) {
  // Buffered like standard output redirected to a file.
  if (sink_ != nullptr) std::setvbuf(sink_, nullptr, _IOFBF, BUFSIZ);
}

NullDeviceConsole::~NullDeviceConsole() {
  if (sink_ != nullptr) std::fclose(sink_);
}

void NullDeviceConsole::write(const char* text, std::size_t length) {
  // When the null device could not be opened, the text is dropped.
  if (sink_ != nullptr && length != 0) (void)std::fwrite(text, 1, length, sink_);
}

void NullDeviceConsole::error(const char* text, std::size_t length) {
  if (sink_ != nullptr) (void)std::fwrite(text, 1, length, sink_);
}

SampleDir::SampleDir(const char* samplePath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  std::string pattern = (base / "histseg-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  // mkdtemp has put the real name into `pattern`. Setting `dir_` only now means the destructor
  // removes nothing but a directory created here, even if the copy below fails.
  dir_ = pattern + "/";
  ok_ = fs::copy_file(samplePath, file(kInputFile), ec) && !ec;
}

SampleDir::~SampleDir() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace histseg::bench
