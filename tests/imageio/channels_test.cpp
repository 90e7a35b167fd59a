// The channels of a colour image: each stain's own colour at one unit of density
// reads as density 1 on its channel and 0 on the others of its matrix, densities
// worked out by hand and against the unmixing in double precision, the names
// refused, a gray image refused, a file's gray under a channel equal to that of its
// pixels in memory, and an image too large to keep streamed through its channel.
#include "imageio/channels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image_support.hpp"
#include "imageio/image_load.hpp"

namespace histseg::imageio::testing {
namespace {

Channel channelNamed(const std::string& name) {
  Channel c;
  std::string why;
  EXPECT_TRUE(parseChannel(name, c, why)) << name << ": " << why;
  return c;
}

// The density a channel reads of one pixel, from its 16-bit sample.
double densityOf(const std::string& name, const std::vector<std::uint16_t>& rgb, int bits) {
  int outBits = 0;
  const std::vector<std::uint8_t> bytes(rgb.begin(), rgb.end());
  const void* pixels = bits == 16 ? static_cast<const void*>(rgb.data()) : bytes.data();
  const auto samples = channelSamples(pixels, 1, 1, 3, bits, channelNamed(name), outBits);
  EXPECT_EQ(outBits, 16);
  return (65535.0 - samples.at(0)) / 10000.0;
}

// The colour one unit of a stain gives: each band's transmission 10^-OD of the
// stain's unit vector, rounded to the samples.
std::vector<std::uint16_t> colourOf(StainVector v, int bits) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double top = bits == 16 ? 65535.0 : 255.0;
  std::vector<std::uint16_t> rgb;
  for (const double c : v) {
    rgb.push_back(static_cast<std::uint16_t>(std::lround(top * std::pow(10.0, -c / n))));
  }
  return rgb;
}

TEST(Channels, EachStainsOwnColourIsOneUnitOnItsChannelAndNoneOnTheOthers) {
  const std::vector<std::vector<std::string>> matrices{
      {"hematoxylin", "eosin", "dab"},
      {"giemsa-blue", "giemsa-eosin"},
      {"od:0.2,0.5,0.9;0.9,0.3,0.1;0.1,0.9,0.4", "od:0.9,0.3,0.1;0.1,0.9,0.4;0.2,0.5,0.9",
       "od:0.1,0.9,0.4;0.2,0.5,0.9;0.9,0.3,0.1"}};
  // 8-bit samples round the colour by up to half a sample, which moves the density
  // of a dark band by a few thousandths, more once unmixed.
  for (const auto& [bits, tolerance] : {std::pair{16, 2e-4}, std::pair{8, 0.03}}) {
    for (const auto& names : matrices) {
      for (const std::string& stain : names) {
        const std::vector<std::uint16_t> colour = colourOf(channelNamed(stain).vectors[0], bits);
        for (const std::string& channel : names) {
          EXPECT_NEAR(densityOf(channel, colour, bits), channel == stain ? 1.0 : 0.0, tolerance)
              << bits << "-bit colour of " << stain << " on " << channel;
        }
      }
    }
  }
}

TEST(Channels, DensitiesWorkedByHand) {
  struct Case {
    std::string channel;
    std::vector<std::uint16_t> rgb;
    std::uint16_t sample;
  };
  const std::vector<Case> cases{
      // log10(255 / 26) = 0.99157..., 9915.7 samples below white
      {"od:1,0,0", {26, 255, 255}, 65535 - 9916},
      // a vector is normalised: the same density by (2, 0, 0)
      {"od:2,0,0", {26, 255, 255}, 65535 - 9916},
      // white has no stain; black (taken as sample 1) log10(255) = 2.40654 on each band,
      // projected on the unit diagonal: sqrt(3) x 2.406540 = 4.168247
      {"od:1,1,1", {255, 255, 255}, 65535},
      {"od:1,1,1", {0, 0, 0}, 65535 - 41682},
      // less than none of a stain is none: red light absorbed, the green band's stain
      // of a matrix whose other stains take it all
      {"od:0,1,0;1,0,0;0,0,1", {26, 255, 255}, 65535},
  };
  for (const Case& c : cases) {
    int bits = 0;
    const std::vector<std::uint8_t> bytes(c.rgb.begin(), c.rgb.end());
    const auto s = channelSamples(bytes.data(), 1, 1, 3, 8, channelNamed(c.channel), bits);
    EXPECT_EQ(s.at(0), c.sample) << c.channel;
  }
}

TEST(Channels, NamesAndVectorsRefusedSayWhy) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Luma", "not a channel: Luma"},
      {"", "not a channel: "},
      {"od:", "a stain vector is three numbers R,G,B"},
      {"od:1,2", "a stain vector is three numbers R,G,B"},
      {"od:1,2,3,", "a stain vector is three numbers R,G,B"},
      {"od:1,2,x", "a stain vector is three numbers R,G,B"},
      {"od:1,2,3;", "a stain vector is three numbers R,G,B"},
      {"od:-1,2,3", "a stain vector's densities are at least 0, and not all 0"},
      {"od:0,0,0", "a stain vector's densities are at least 0, and not all 0"},
      {"od:1,2,3;2,4,6", "the stain vectors are not independent of each other"},
      {"od:1,0,0;0,1,0;1,1,0", "the stain vectors are not independent of each other"},
      {"od:1,0,0;0,1,0;0,0,1;1,1,1", "at most three stain vectors"},
  };
  for (const auto& [text, why] : cases) {
    Channel c;
    std::string error;
    EXPECT_FALSE(parseChannel(text, c, error)) << text;
    EXPECT_EQ(error, why) << text;
  }
  for (const std::string_view name : kChannelNames) channelNamed(std::string(name));
}

TEST(Channels, AGrayImageHasOnlyLuma) {
  const std::vector<std::uint8_t> gray(4 * 3, 100);
  SampleWindow window;
  EXPECT_EQ(grayOfPixels(gray.data(), 4, 3, 1, 8, channelNamed("luma"), window),
            std::vector<std::uint8_t>(12, 100));
  for (const std::string name : {"red", "hematoxylin", "od:1,1,1"}) {
    for (const int bands : {1, 2}) {
      try {
        grayOfPixels(gray.data(), 2, 3, bands, 8, channelNamed(name), window);
        ADD_FAILURE() << name << " of a gray image";
      } catch (const ChannelError& e) {
        EXPECT_EQ(std::string(e.what()), "the image is gray: it has no " + name +
                                             " channel (a gray image is analysed by luma, its "
                                             "own gray)");
      }
    }
  }
}

// A file's gray under each channel is that of its pixels in memory, luma's is the
// gray rules' own, and the bands are the bands.
TEST(Channels, AFilesGrayIsThatOfItsPixels) {
  const TempDir dir;
  const int width = 37, height = 23;
  const auto value = [](int x, int y, int b) { return (x * 7 + y * 13 + b * 50) % 256; };
  const std::string path = dir.file("colour.png");
  makeImage<std::uint8_t>(width, height, 4, value).pngsave(path.c_str());
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < 4; ++b) pixels.push_back(static_cast<std::uint8_t>(value(x, y, b)));
    }
  }
  for (const std::string_view name : kChannelNames) {
    const Channel channel = channelNamed(std::string(name));
    ImageHeader header;
    ImageLoad load = ImageLoad::open(path, kNoLimit, true, header);
    load.channelBy(channel);
    load.makeGray(SampleWindow{});
    SampleWindow window;
    const auto gray = grayOfPixels(pixels.data(), width, height, 4, 8, channel, window);
    const std::vector<std::uint8_t> fromFile(load.grayPixels(),
                                             load.grayPixels() + gray.size());
    EXPECT_EQ(fromFile, gray) << name;
    EXPECT_EQ(load.windowed(), channel.kind == Channel::Kind::Stain) << name;
    if (channel.kind == Channel::Kind::Stain) {
      EXPECT_EQ(load.window().lo, window.lo) << name;
      EXPECT_EQ(load.window().hi, window.hi) << name;
    }
    for (int i = 0; i < width * height; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) * 4;
      int expected = gray[static_cast<std::size_t>(i)];
      if (name == "luma") {
        expected = (299 * pixels[p] + 587 * pixels[p + 1] + 114 * pixels[p + 2] + 500) / 1000;
      }
      if (name == "red" || name == "green" || name == "blue") {
        expected = pixels[p + (name == "red" ? 0 : name == "green" ? 1 : 2)];
      }
      ASSERT_EQ(gray[static_cast<std::size_t>(i)], expected) << name << " pixel " << i;
    }
  }
}

// The samples against the densities worked in double precision (stainDensities),
// rounded: over a lattice of 8-bit colours and of 16-bit ones, for matrices of one,
// two and three vectors. The rounding may differ only where the exact density is
// within two millionths of a sample of a half.
TEST(Channels, SamplesAreTheDensitiesRounded) {
  for (const std::string name : {"hematoxylin", "giemsa-eosin", "od:0.3,0.6,0.2", "dab"}) {
    const Channel channel = channelNamed(name);
    for (const int bits : {8, 16}) {
      const int top = bits == 16 ? 65535 : 255, step = bits == 16 ? 1285 : 5;
      std::vector<std::uint16_t> rgb;
      for (int r = 0; r <= top; r += step) {
        for (int g = 0; g <= top; g += step) {
          for (int b = 0; b <= top; b += step) {
            for (const int v : {r, g, b}) rgb.push_back(static_cast<std::uint16_t>(v));
          }
        }
      }
      const std::vector<std::uint8_t> bytes(rgb.begin(), rgb.end());
      const void* pixels = bits == 16 ? static_cast<const void*>(rgb.data()) : bytes.data();
      const int n = static_cast<int>(rgb.size() / 3);
      int outBits = 0;
      const auto samples = channelSamples(pixels, n, 1, 3, bits, channel, outBits);
      int changed = 0;
      for (int i = 0; i < n; ++i) {
        std::array<double, 3> od{};
        for (std::size_t b = 0; b < 3; ++b) {
          const double v = std::max<double>(rgb[static_cast<std::size_t>(i) * 3 + b], 1);
          od[b] = -std::log10(v / top);
        }
        const double d = std::clamp(stainDensities(channel, od)[0] * 10000.0, 0.0, 65535.0);
        const double want = 65535 - std::floor(d + 0.5);
        const double got = samples[static_cast<std::size_t>(i)];
        if (got == want) continue;
        ++changed;
        EXPECT_LT(std::fabs(d - std::floor(d) - 0.5), 2e-6) << name << " " << bits << "-bit "
                                                            << i << ": " << got << " " << want;
      }
      EXPECT_LE(changed, 2) << name << " " << bits << "-bit";
    }
  }
}

// An image past kInMemoryPixels is read from its file again for every pass: the
// window resolved on the stream of its stain's samples, the gray made from the file
// opened anew, and each later pass opening it again, through the same channel each
// time. Every pass equals those of the same image held in memory.
TEST(Channels, AStreamedImageReadsItsChannelOnEveryPass) {
  const TempDir dir;
  const int width = 4100, height = 4100;  // 16.8 million pixels, just past the limit
  static_assert(std::uint64_t{width} * height > kInMemoryPixels);
  // Pink and purple tints in patches, each band with a slow ramp of its own.
  constexpr std::array<std::array<int, 3>, 4> kTints{
      {{235, 215, 225}, {120, 60, 150}, {200, 120, 170}, {90, 40, 110}}};
  const auto value = [&](int x, int y, int b) {
    const auto& tint = kTints[static_cast<std::size_t>((x / 97 + y / 61) % 4)];
    return std::clamp(tint[static_cast<std::size_t>(b)] + (x * (b + 1) + y) % 23 - 11, 0, 255);
  };
  const std::string image = dir.file("colour.png"), mask = dir.file("mask.png");
  const auto png = vips::VImage::option()->set("compression", 1);
  makeImage<std::uint8_t>(width, height, 3, value).pngsave(image.c_str(), png);
  makeImage<std::uint8_t>(width, height, 1, [](int x, int y, int) {
    return (x / 300 + y / 200) % 3 != 0 ? 255 : 0;
  }).pngsave(mask.c_str(), vips::VImage::option()->set("compression", 1));
  const Channel channel = channelNamed("hematoxylin");
  const auto opened = [&](bool keep) {
    ImageHeader header;
    ImageLoad load = ImageLoad::open(image, kNoLimit, keep, header);
    load.maskBy(mask);
    load.channelBy(channel);
    load.makeGray(SampleWindow{});
    return load;
  };
  const ImageLoad kept = opened(true), streamed = opened(false);
  ASSERT_NE(kept.grayPixels(), nullptr);
  ASSERT_EQ(streamed.grayPixels(), nullptr);
  EXPECT_TRUE(streamed.windowed());
  EXPECT_EQ(streamed.window().lo, kept.window().lo);
  EXPECT_EQ(streamed.window().hi, kept.window().hi);
  // The kept gray counted by hand inside the mask: what every pass must count.
  GrayCounts want;
  const std::uint8_t* const gray = kept.grayPixels();
  const std::uint8_t* const inside = kept.maskPixels();
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    if (inside[i] == 0) {
      ++want.masked;
      continue;
    }
    ++want.counts[gray[i]];
    ++want.counted;
  }
  ASSERT_GT(std::count_if(want.counts.begin(), want.counts.end(), [](auto n) { return n > 0; }),
            100);
  LevelTable levels{};
  for (std::size_t g = 0; g < levels.size(); ++g) levels[g] = g < 128 ? 30 : 60;
  kept.writeLevelledPng(levels, dir.file("kept.png"));
  // The first pass reads the file opened by makeGray, the next ones open it again.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const GrayCounts got = streamed.counts(Square{});
    EXPECT_EQ(got.counted, want.counted);
    EXPECT_EQ(got.masked, want.masked);
    EXPECT_TRUE(got.counts == want.counts);
  }
  EXPECT_TRUE(streamed.grid(Fit::Squash) == kept.grid(Fit::Squash));
  streamed.writeLevelledPng(levels, dir.file("streamed.png"));
  EXPECT_EQ(readFile(dir.file("streamed.png")), readFile(dir.file("kept.png")));
}

}  // namespace
}  // namespace histseg::imageio::testing
