// Fuzz target: arbitrary bytes as a channel's name (`--channel`, `channel=`) and a
// small colour image, through parseChannel, channelSamples and grayOfPixels.
//
// The input is the name up to its first newline (all of it when there is none),
// then the image: a byte for its width (1 to 16), a byte of flags (16-bit samples,
// an alpha band), and its samples, as many whole rows as the bytes left hold (at
// most 16). A name is either taken or refused with one of the known reasons; a
// name taken is the name given, a built-in one's kind, or a stain of one to three
// vectors of finite densities at least 0, its unmixing weights within the bound
// the integer sums rely on. Over the pixels, a band's samples are the band's, a
// stain's samples are its densities worked here in double precision (rounded, and
// off by one only where the exact density falls within rounding of a half), and
// the gray never gets lighter as the samples get darker.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "imageio/channels.hpp"
#include "imageio/gray_image.hpp"
#include "fuzz/fuzz_input.hpp"

namespace histseg::fuzz {
namespace {

using imageio::Channel;

constexpr std::string_view kReasons[] = {
    "a stain vector is three numbers R,G,B",
    "a stain vector's densities are at least 0, and not all 0",
    "at most three stain vectors",
    "the stain vectors are not independent of each other",
};

bool builtIn(std::string_view name) {
  return std::find(imageio::kChannelNames.begin(), imageio::kChannelNames.end(), name) !=
         imageio::kChannelNames.end();
}

// Taken or refused with a reason; what is taken is what was asked.
bool checkName(std::string_view name, Channel& channel) {
  std::string error;
  if (!imageio::parseChannel(name, channel, error)) {
    const bool known = std::find(std::begin(kReasons), std::end(kReasons), error) !=
                       std::end(kReasons);
    HISTSEG_FUZZ_CHECK(known || error == "not a channel: " + std::string(name),
                       "refused for an unknown reason: %s", error.c_str());
    HISTSEG_FUZZ_CHECK(!builtIn(name), "a built-in name refused: %s", error.c_str());
    return false;
  }
  HISTSEG_FUZZ_CHECK(channel.name == name, "taken as another name: %s", channel.name.c_str());
  HISTSEG_FUZZ_CHECK(builtIn(name) || name.substr(0, 3) == "od:", "an unknown name taken");
  if (channel.kind != Channel::Kind::Stain) {
    HISTSEG_FUZZ_CHECK(builtIn(name) && name.size() <= 5, "a band or luma by another name");
    return true;
  }
  HISTSEG_FUZZ_CHECK(!channel.vectors.empty() && channel.vectors.size() <= 3, "%zu vectors",
                     channel.vectors.size());
  for (const auto& v : channel.vectors) {
    HISTSEG_FUZZ_CHECK(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
                           v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && v[0] + v[1] + v[2] > 0,
                       "a vector (%g, %g, %g) taken", v[0], v[1], v[2]);
  }
  for (const double w : channel.unmix) {
    HISTSEG_FUZZ_CHECK(std::isfinite(w) && std::fabs(w) <= 1e6, "an unmixing weight %g", w);
  }
  return true;
}

struct Pixels {
  int width = 0, height = 0, bands = 3, bits = 8;
  std::vector<std::uint16_t> samples;  // row by row, band by band
  std::vector<std::uint8_t> bytes;     // the same, as the image holds them
};

Pixels pixelsOf(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Pixels p;
  p.width = in.byte() % 16 + 1;
  const std::uint8_t flags = in.byte();
  p.bits = (flags & 1) != 0 ? 16 : 8;
  p.bands = (flags & 2) != 0 ? 4 : 3;
  const std::size_t sampleBytes = p.bits / 8;
  const std::size_t row = static_cast<std::size_t>(p.width) * p.bands * sampleBytes;
  p.height = static_cast<int>(std::min<std::size_t>(size > 2 ? (size - 2) / row : 0, 16));
  for (std::size_t i = 0; i < row / sampleBytes * p.height; ++i) {
    p.samples.push_back(p.bits == 16 ? in.word() : in.byte());
  }
  if (p.samples.empty()) return p;
  if (p.bits == 16) {
    p.bytes.resize(p.samples.size() * 2);
    std::memcpy(p.bytes.data(), p.samples.data(), p.bytes.size());
  } else {
    p.bytes.assign(p.samples.begin(), p.samples.end());
  }
  return p;
}

// A stain's sample of one pixel against its density worked here.
void checkStainSample(const Channel& channel, const Pixels& p, std::size_t i, int got) {
  const double top = p.bits == 16 ? 65535.0 : 255.0;
  std::array<double, 3> od{};
  double size = 0;  // of the terms summed, for the rounding of the sum
  for (std::size_t b = 0; b < 3; ++b) {
    od[b] = -std::log10(std::max<double>(p.samples[i * p.bands + b], 1) / top);
    size += std::fabs(channel.unmix[b] * od[b]) * 1e4;
  }
  const double d = std::clamp(imageio::stainDensities(channel, od)[0] * 1e4, 0.0, 65535.0);
  const int want = 65535 - static_cast<int>(std::floor(d + 0.5));
  const double slack = 2e-6 + 1e-12 * size;
  HISTSEG_FUZZ_CHECK(got == want || (std::abs(got - want) == 1 &&
                                     std::fabs(d - std::floor(d) - 0.5) < slack),
                     "pixel %zu: sample %d, density %.9f samples", i, got, d);
}

void checkPixels(const Channel& channel, const Pixels& p) {
  const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
  SampleWindow window;
  const std::vector<std::uint8_t> gray =
      imageio::grayOfPixels(p.bytes.data(), p.width, p.height, p.bands, p.bits, channel, window);
  HISTSEG_FUZZ_CHECK(gray.size() == n, "%zu grays of %zu pixels", gray.size(), n);
  if (channel.kind == Channel::Kind::Luma) return;
  int bits = 0;
  const std::vector<std::uint16_t> s =
      imageio::channelSamples(p.bytes.data(), p.width, p.height, p.bands, p.bits, channel, bits);
  HISTSEG_FUZZ_CHECK(s.size() == n, "%zu samples of %zu pixels", s.size(), n);
  const bool stain = channel.kind == Channel::Kind::Stain;
  HISTSEG_FUZZ_CHECK(bits == (stain ? 16 : p.bits), "%d-bit samples", bits);
  const std::size_t band = channel.kind == Channel::Kind::Red     ? 0
                           : channel.kind == Channel::Kind::Green ? 1
                                                                  : 2;
  for (std::size_t i = 0; i < n; ++i) {
    if (stain) {
      checkStainSample(channel, p, i, s[i]);
    } else {
      HISTSEG_FUZZ_CHECK(s[i] == p.samples[i * p.bands + band], "pixel %zu: sample %d", i, s[i]);
    }
  }
  if (bits == 8) {  // 8-bit samples are their gray; 16-bit ones go through the window
    for (std::size_t i = 0; i < n; ++i) {
      HISTSEG_FUZZ_CHECK(gray[i] == s[i], "pixel %zu: sample %d, gray %d", i, s[i], gray[i]);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      HISTSEG_FUZZ_CHECK(s[i] >= s[j] || gray[i] <= gray[j],
                         "pixels %zu and %zu: samples %d < %d, grays %d > %d", i, j, s[i], s[j],
                         gray[i], gray[j]);
    }
  }
}

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  static const bool started = [] {
    HISTSEG_FUZZ_CHECK(imageio::startVips("fuzz_channels"), "libvips did not start");
    return true;
  }();
  (void)started;
  const auto* end =
      size > 0 ? static_cast<const std::uint8_t*>(std::memchr(data, '\n', size)) : nullptr;
  const std::size_t nameSize = end != nullptr ? static_cast<std::size_t>(end - data) : size;
  const std::string_view name(size > 0 ? reinterpret_cast<const char*>(data) : "", nameSize);
  Channel channel;
  if (!checkName(name, channel) || end == nullptr) return 0;
  const Pixels pixels = pixelsOf(end + 1, size - nameSize - 1);
  if (pixels.height > 0) checkPixels(channel, pixels);
  return 0;
}
