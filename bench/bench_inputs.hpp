// Histograms and mark arrays the benchmarks share: the worst case of the fit (one
// peaked interval over the whole gray scale), a comb of short peaked intervals, and
// the bundled sample taken as far as each stage receives it; also the trace sink and
// the scratch data directory of the in-process runs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "histseg/console.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg::bench {

// The bundled sample image, as the build gives its path.
inline constexpr const char kSampleImage[] = HISTSEG_SAMPLE_IMAGE;

// A smoothed-looking bell: height `top` at `centre`, spread `spread` (in the model's
// width units), plus a small deterministic ripple so that no width fits exactly.
inline void addBell(Histogram& H, int from, int to, int centre, double top, double spread) {
  constexpr int kRipplePeriod = 7;
  constexpr double kRippleShare = 0.03;
  for (int x = from; x <= to; ++x) {
    const double d = static_cast<double>(x - centre);
    const double ripple = kRippleShare * top * std::sin(static_cast<double>(x % kRipplePeriod));
    H[static_cast<std::size_t>(x)] =
        static_cast<std::int32_t>(top * std::exp(-(d * d) / spread) + ripple + top * kRippleShare);
  }
}

// The worst case of a run: no marks, so one peaked interval 0..255 whose two halves
// cover every level.
inline constexpr int kWidePeak = 140;
inline constexpr double kWideHeight = 900.0;
inline constexpr double kWideSpread = 2600.0;

inline Histogram wideHistogram() {
  Histogram H{};
  addBell(H, 0, kMaxLevel, kWidePeak, kWideHeight, kWideSpread);
  return H;
}

// Many short peaked intervals side by side, each with its own bell; 16 teeth, so
// every fit still finds room in the tables.
inline constexpr int kToothWidth = 16;
inline constexpr int kTeeth = kLevels / kToothWidth;
inline constexpr double kToothHeight = 400.0;
inline constexpr double kToothSpread = 30.0;

inline Histogram combHistogram() {
  Histogram H{};
  for (int t = 0; t < kTeeth; ++t) {
    const int from = t * kToothWidth;
    addBell(H, from, from + kToothWidth - 1, from + kToothWidth / 2,
            kToothHeight + static_cast<double>(t), kToothSpread + static_cast<double>(t));
  }
  return H;
}

// The marks that cut the comb into its teeth: a quasi-constant mark at the start of
// every tooth but the first (level 0 opens the first interval, 255 closes the last).
inline Marks combMarks() {
  Marks Prags{};
  for (int t = 1; t < kTeeth; ++t) Prags[static_cast<std::size_t>(t * kToothWidth)] = kFlatMark;
  return Prags;
}

// The bundled sample as each stage of the run receives it.
struct SampleStages {
  Image matrice{};
  Histogram Hist{};   // smoothed
  Marks screened{};   // after the screening by means: what the fit receives
  Marks fitted{};     // after the fit: what the widening receives
  Marks widened{};    // after the widening: what the levelling receives
  ErrorTable errors_min{};
  WidthTable b_min{};
};

// Runs the production stages on the sample image at `path` with the trace silenced.
// False when the image cannot be read.
bool loadSample(const char* path, SampleStages& out);

// The bundled sample through every stage, loaded on first use. Stops the program
// with an error line when the sample cannot be read.
const SampleStages& bundledSample();

// The trace of a real run goes through stdio to a file; this console sends it to the
// null device the same way (fully buffered fwrite), so the benchmarks pay for the
// formatting and the stdio calls but not for a terminal. Pauses return at once.
class NullDeviceConsole final : public Console {
 public:
  NullDeviceConsole();
  ~NullDeviceConsole() override;
  NullDeviceConsole(const NullDeviceConsole&) = delete;
  NullDeviceConsole& operator=(const NullDeviceConsole&) = delete;

  void write(const char* text, std::size_t length) override;
  void pause() override {}
  void error(const char* text, std::size_t length) override;

 private:
  std::FILE* sink_;
};

// A fresh directory under the system's temporary directory holding a copy of the
// image file at `samplePath` under the run's input name; removed with its content
// when the object goes. Check ok() before use.
class SampleDir {
 public:
  explicit SampleDir(const char* samplePath);
  ~SampleDir();
  SampleDir(const SampleDir&) = delete;
  SampleDir& operator=(const SampleDir&) = delete;

  bool ok() const { return ok_; }
  // The directory text with its trailing separator, as the run expects it.
  const char* dirText() const { return dir_.c_str(); }
  // The path of the file `name` of the directory.
  std::string file(const char* name) const { return dir_ + name; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace histseg::bench
