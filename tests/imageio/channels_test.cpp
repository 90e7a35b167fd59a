// The channels of a colour image: each stain's own colour at one unit of density
// reads as density 1 on its channel and 0 on the others of its matrix, densities
// worked out by hand, the names refused, a gray image refused, and a file's gray
// under a channel equal to that of its pixels in memory.
#include "imageio/channels.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace histseg::imageio::testing
