// PBM, PGM and PPM files: every kind decoded against hand-worked samples, headers
// and rasters that break the rules refused with what is wrong, and rows decoded in
// any order.
#include "imageio/pnm.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imageio/gray_image.hpp"
#include "image_support.hpp"

namespace histseg::imageio {
namespace {

using testing::failureOf;
using testing::kNoLimit;
using testing::pixelsOf;
using testing::TempDir;
using testing::writeFile;
using vips::VImage;

// A table of files is opened one by one through openImage. The header it fills and the image it
// returns are checked against the same numbers, so the two cannot disagree on size, bands or
// depth. The samples are compared last.
TEST(Pnm, EveryKindGivesItsSamples) {
  struct Case {
    const char* name;
    std::string file;
    // bits is the depth of the decoded samples, not of the file. A bitmap counts as 8 because each
    // bit becomes 0 or 255, and a maxval above 255 gives 16, as with 300 and 1000 below.
    int width, height, bands, bits;
    std::vector<int> samples;  // row by row, band by band
  };
  // In the binary PBM, row 0 is 80 7f: bit 7 of 80 is set, so pixel 0 is 0 (black). The top bits
  // of 7f are 0 and 1, so pixel 8 is 255 and pixel 9 is 0. The ones that follow are padding and
  // must not show up. The 16-bit PPM holds zero bytes, so its string needs the explicit length 17
  // (11 of header, 6 of samples); without it the text would end at the first zero. There 01 2c is
  // 1 * 256 + 44 = 300.
  const std::vector<Case> cases = {
      // 1 is black. Plain PBM digits need no space between them.
      {"plain pbm", "P1\n3 2\n1 0 1\n0 1 1\n", 3, 2, 1, 8, {0, 255, 0, 255, 0, 0}},
      {"plain pbm, no spaces", "P1 3 2 101011", 3, 2, 1, 8, {0, 255, 0, 255, 0, 0}},
      // 10 pixels a row: two bytes, the last six bits of the second padding.
      {"pbm", std::string("P4\n10 2\n") + "\x80\x7f\x40\x3f", 10, 2, 1, 8, {0,   255, 255, 255,
                                                                            255, 255, 255, 255,
                                                                            255, 0,   255, 0,
                                                                            255, 255, 255, 255,
                                                                            255, 255, 255, 255}},
      {"plain pgm", "P2\n# a comment\n3 1\n200\n0 17 200\n", 3, 1, 1, 8, {0, 17, 200}},
      // Samples are kept as they are, not scaled to the maxval.
      {"plain pgm of maxval 1000", "P2 2 1 1000 999 1000", 2, 1, 1, 16, {999, 1000}},
      {"plain ppm", "P3\n2 1\n255\n1 2 3  4 5 6\n", 2, 1, 3, 8, {1, 2, 3, 4, 5, 6}},
      // One whitespace byte after the maxval: the second newline is a sample (10).
      {"pgm", std::string("P5 3 1 255\n\nAB"), 3, 1, 1, 8, {10, 65, 66}},
      {"pgm, comments everywhere",
       std::string("P5#c\n3#c\n#c\n1 255\nxyz"),
       3,
       1,
       1,
       8,
       {'x', 'y', 'z'}},
      {"pgm, CR LF lines", std::string("P5\r\n2 1\r\n255\r\n\x07"), 2, 1, 1, 8, {10, 7}},
      {"16-bit pgm, big-endian",
       std::string("P5 2 1 65535\n\x01\x02\xff\xfe", 17),
       2,
       1,
       1,
       16,
       {258, 65534}},
      {"ppm", std::string("P6 1 2 255\n\x01\x02\x03\x04\x05\x06"), 1, 2, 3, 8, {1, 2, 3, 4, 5, 6}},
      {"16-bit ppm",
       std::string("P6 1 1 300\n\x00\x01\x01\x2c\x00\x00", 17),
       1,
       1,
       3,
       16,
       {1, 300, 0}},
      // What follows the pixels (here a second image) is not read.
      {"two pgm images", std::string("P5 1 1 255\n\x09P5 1 1 255\n\x0a"), 1, 1, 1, 8, {9}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("image.pnm");
    writeFile(path, c.file);
    ImageHeader header;
    // Declared outside the lambda so that the opened image outlives the call that catches the
    // failure.
    VImage image;
    const std::string failure = failureOf([&] { image = openImage(path, kNoLimit, header); });
    // ASSERT rather than EXPECT: after a failed open the image is still empty, and the checks
    // below would query it. It also ends the test, so later cases do not run.
    ASSERT_EQ(failure, "(no failure)") << c.name;
    // All three kinds, PBM, PGM and PPM, report the one format name "ppm".
    EXPECT_EQ(header.format, "ppm") << c.name;
    EXPECT_EQ(header.width, c.width) << c.name;
    EXPECT_EQ(header.height, c.height) << c.name;
    EXPECT_EQ(header.bands, c.bands) << c.name;
    EXPECT_EQ(header.bits, c.bits) << c.name;
    EXPECT_EQ(image.width(), c.width) << c.name;
    EXPECT_EQ(image.bands(), c.bands) << c.name;
    EXPECT_EQ(image.format(), c.bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR) << c.name;
    EXPECT_EQ(pixelsOf(image), c.samples) << c.name;
  }
}

// Messages are compared whole, so a change of wording in the reader has to be made here too. Just
// openImage is called, with no pixels asked for: bad samples in a plain file must therefore be
// found while opening, unlike binary samples above the maxval, which surface on decoding.
TEST(Pnm, BrokenFilesSayWhatIsWrong) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // Ten bytes fall short of each raster they are used for. Where the header itself is at fault,
  // they show that its error is reported before the missing pixels.
  const std::string tenBytes(10, '\x55');
  // Binary sizes count whole bytes per row: 64 x 64 bits is 8 bytes * 64 = 512, and 2 x 2 RGB is 2
  // * 2 * 3 = 12. Samples are numbered from 1 in the messages. Numbers too long to hold are
  // reported as a bound instead of their digits: past 2^40 for a side, past 2^20 for a sample. A
  // file ending right after the height has a complete header, so it counts as truncated, not as
  // corrupt.
  const std::vector<Case> cases = {
      // Cut short, every kind: binary ones by their size, plain ones sample by sample.
      {"pbm", "P4\n64 64\n" + std::string(20, '\0'),
       "truncated pbm file: 64 x 64 takes 512 bytes of pixels, the file holds 20"},
      {"pbm, no pixels", "P4\n16 4\n",
       "truncated pbm file: 16 x 4 takes 8 bytes of pixels, the file holds 0"},
      {"pbm, no byte after the height", "P4\n16 4",
       "truncated pbm file: 16 x 4 takes 8 bytes of pixels, the file holds 0"},
      {"pgm", "P5\n4 4\n255\n" + tenBytes,
       "truncated pgm file: 4 x 4 takes 16 bytes of pixels, the file holds 10"},
      {"16-bit pgm", "P5\n4 2\n1000\n" + tenBytes,
       "truncated pgm file: 4 x 2 takes 16 bytes of pixels, the file holds 10"},
      {"ppm", "P6\n2 2\n255\n" + tenBytes,
       "truncated ppm file: 2 x 2 takes 12 bytes of pixels, the file holds 10"},
      {"plain pbm", "P1\n4 4\n0 1 0 1\n1 0 1 0\n",
       "truncated pbm file: 4 x 4 takes 16 samples, the file holds 8"},
      {"plain pgm", "P2\n4 4\n255\n1 2 3 4 5\n",
       "truncated pgm file: 4 x 4 takes 16 samples, the file holds 5"},
      {"plain ppm", "P3\n2 2\n255\n1 2 3 4 5 6 7\n",
       "truncated ppm file: 2 x 2 x 3 takes 12 samples, the file holds 7"},
      // Headers.
      {"height not a number", "P1 511\nMFree\x01\x02\x03",
       "corrupt pbm file: the height is not a number"},
      {"negative width", "P5 -4 4 255\n", "corrupt pgm file: the width is not a number"},
      {"no space after the magic", "P54 4 255\n", "corrupt pgm file: no space before the width"},
      {"header cut", "P6\n4 4", "corrupt ppm file: the header ends before the maxval"},
      {"header cut in a comment", "P2 4 # no end",
       "corrupt pgm file: the header ends before the height"},
      {"width 0", "P5 0 4 255\n", "corrupt pgm file: a width of 0"},
      {"height 0", "P4 8 0\n", "corrupt pbm file: a height of 0"},
      {"side past the limit", "P4 1 17000000\n" + tenBytes,
       "unsupported pbm file: a height of 17000000 (sides up to 10000000 pixels are read)"},
      {"side past 2^40", "P5 99999999999999999 1 255\n",
       "unsupported pgm file: a width of more than 2^40 (sides up to 10000000 pixels are read)"},
      {"maxval 0", "P5 1 1 0\n\x01", "corrupt pgm file: a maxval of 0 (1 to 65535)"},
      {"maxval past 16 bits", "P6 1 1 65536\n" + tenBytes,
       "corrupt ppm file: a maxval of 65536 (1 to 65535)"},
      {"no space after the maxval", "P5 1 1 255x", "corrupt pgm file: no space after the maxval"},
      // Plain samples.
      {"plain pbm digit 2", "P1 2 1 0 2", "corrupt pbm file: sample 2 is not 0 or 1"},
      {"plain pgm letter", "P2 2 1 9 1 x", "corrupt pgm file: sample 2 is not a number"},
      {"plain pgm digits run into a letter", "P2 2 1 99 12x",
       "corrupt pgm file: sample 2 is not a number"},
      {"plain pgm above the maxval", "P2 2 1 200 7 201",
       "corrupt pgm file: sample 2 is 201, above the maxval 200"},
      {"plain pgm far above the maxval", "P2 1 1 65535 99999999999",
       "corrupt pgm file: sample 1 is more than 2^20, above the maxval 65535"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("broken.pnm");
    writeFile(path, c.file);
    ImageHeader header;
    // A file that opens after all yields "(no failure)", which matches none of the messages, so it
    // fails the case too.
    EXPECT_EQ(failureOf([&] { openImage(path, kNoLimit, header); }), c.message) << c.name;
  }
}

TEST(Pnm, BinaryFilesOneByteShortAreRefusedByTheirSize) {
  // Exactly the bytes the header asks for: opened. One byte fewer: refused by
  // openImage itself, which reads no pixel (the size alone says it), with the count.
  struct Case {
    const char* name;
    std::string header;
    std::size_t pixelBytes;
  };
  // pixelBytes by hand: 13 bits round up to 2 bytes, times 3 rows is 6. 7 x 3 is 21 samples,
  // doubled to 42 for 16 bits, tripled to 63 for RGB, and both together make 126.
  const std::vector<Case> cases = {
      {"pbm, 13 pixels a row in 2 bytes", "P4\n13 3\n", 6},
      {"pgm", "P5\n7 3\n255\n", 21},
      {"16-bit pgm", "P5\n7 3\n4095\n", 42},
      {"ppm", "P6\n7 3\n255\n", 63},
      {"16-bit ppm", "P6\n7 3\n65535\n", 126},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("image.pnm");
    // The digit after the P picks the name expected in the message; the cases hold just P4, P5 and
    // P6.
    const std::string kind = c.header[1] == '4' ? "pbm" : c.header[1] == '5' ? "pgm" : "ppm";
    // Zero is a valid sample under any maxval, so the length is the one thing that can be wrong
    // with the raster.
    writeFile(path, c.header + std::string(c.pixelBytes, '\0'));
    ImageHeader header;
    EXPECT_EQ(failureOf([&] { openImage(path, kNoLimit, header); }), "(no failure)") << c.name;
    writeFile(path, c.header + std::string(c.pixelBytes - 1, '\0'));
    const std::string size = c.header[1] == '4' ? "13 x 3" : "7 x 3";
    EXPECT_EQ(failureOf([&] { openImage(path, kNoLimit, header); }),
              "truncated " + kind + " file: " + size + " takes " + std::to_string(c.pixelBytes) +
                  " bytes of pixels, the file holds " + std::to_string(c.pixelBytes - 1))
        << c.name;
  }
}

TEST(Pnm, BinarySamplesAboveTheMaxvalFailWhenDecoded) {
  // The size is right, so the file opens; a sample past its maxval is found when the
  // pixels are read, and the reader's reason reaches the failure of the grid, of the
  // image decoded into memory and of the levelled image written from the file.
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  };
  // Each file has a sample exactly one past its maxval: 0x65 is 101 against 100, 0x03e9 is 1001
  // against 1000, and 8 against 7. The first PGM sample, 0x64 = 100, equals the maxval and is
  // allowed.
  for (const Case& c :
       {Case{"pgm", std::string("P5 2 1 100\n\x64\x65"), "corrupt pgm file: a sample above the maxval"},
        Case{"16-bit pgm", std::string("P5 1 1 1000\n\x03\xe9"),
             "corrupt pgm file: a sample above the maxval"},
        Case{"ppm", std::string("P6 1 1 7\n\x07\x08\x07"), "corrupt ppm file: a sample above the maxval"}}) {
    TempDir dir;
    writeFile(dir.file("a.pnm"), c.file);
    // Opens the file again on each call, so each of the three consumers below starts from its own
    // image and meets the bad sample by itself.
    const auto gray = [&] {
      ImageHeader header;
      return grayOf(openImage(dir.file("a.pnm"), kNoLimit, header));
    };
    EXPECT_EQ(failureOf([&] { analysisGrid(gray(), Fit::Squash); }), c.message) << c.name;
    EXPECT_EQ(failureOf([&] { decodedInMemory(gray()); }), c.message) << c.name;
    LevelTable levels{};
    // Writing puts its own prefix, with the bare file name and not the whole path, before the
    // reader's reason.
    EXPECT_EQ(failureOf([&] { writeLevelledPng(gray(), levels, dir.file("levelled.png")); }),
              std::string("the image could not be read again for levelled.png: ") + c.message)
        << c.name;
    // A failed write must not leave a partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("levelled.png"))) << c.name;
  }
}

TEST(Pnm, PixelLimitComesBeforeTheSize) {
  TempDir dir;
  // A header with no raster: 2000 x 1000 bits would take 250 * 1000 = 250000 bytes, so this file
  // breaks both rules and shows which one is tested first.
  writeFile(dir.file("a.pbm"), "P4\n2000 1000\n");
  ImageHeader header;
  EXPECT_EQ(failureOf([&] { openImage(dir.file("a.pbm"), 1999999, header); }),
            "2000 x 1000 = 2000000 pixels: more than --max-pixels 1999999");
  // The header is filled in before the limit is applied, so a caller still learns the size of an
  // image that was refused.
  EXPECT_EQ(header.width, 2000);
  // A limit equal to the pixel count lets the image through, and the size check is then the one
  // that fails.
  EXPECT_NE(
      failureOf([&] { openImage(dir.file("a.pbm"), 2000000, header); }).find("truncated pbm file"),
      std::string::npos);
}

// Sample (x, y, band) of the files of RowsInAnyOrder.
int sampleAt(int x, int y, int band) { return (x * 7 + y * 13 + band * 101) % 251; }

TEST(Pnm, RowsInAnyOrder) {
  // Regions asked for in no order, some of them part of a row: backwards, across the
  // rows where plain decoding can start again (every 4096 rows of a file this
  // narrow), and from the middle of a PBM byte.
  constexpr int kWidth = 11;
  // Enough rows to pass two restart points, 4096 and 8192.
  constexpr int kHeight = 9000;
  // The maxval is 250 because sampleAt works modulo 251, so its largest value is just allowed.
  std::string plain = "P3\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n250\n";
  std::string binary = "P6 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 250\n";
  std::string bits = "P4 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
  for (int y = 0; y < kHeight; ++y) {
    unsigned byte = 0;
    for (int x = 0; x < kWidth; ++x) {
      for (int b = 0; b < 3; ++b) {
        // Line breaks follow columns 3 and 7, not the end of a row, so a decoder that took text
        // lines for image rows would fail here.
        plain += std::to_string(sampleAt(x, y, b)) + (x % 4 == 3 ? "\n" : " ");
        binary += static_cast<char>(sampleAt(x, y, b));
      }
      // Odd samples become 1 bits, leftmost pixel in the highest bit. With 11 columns the second
      // byte holds pixels 8 to 10 in its top three bits, and its low five stay 0 as padding.
      byte |= (sampleAt(x, y, 0) % 2) << (7 - x % 8);
      if (x % 8 == 7 || x == kWidth - 1) {
        bits += static_cast<char>(byte);
        byte = 0;
      }
    }
  }
  struct Area {
    int left, top, width, height;
  };
  // The last rows come first, then the top, so decoding has to go back. Rows 4090 to 4101 cross a
  // restart point; rows 4096 and 4095 are then asked for in reverse. Left edges 2, 3 and 10 start
  // inside a PBM byte.
  const std::vector<Area> areas = {{0, 8990, 11, 10}, {0, 0, 11, 3},    {3, 4090, 5, 12},
                                   {0, 4096, 11, 1},  {0, 4095, 11, 1}, {10, 100, 1, 7000},
                                   {2, 8191, 9, 2},   {0, 8192, 11, 1}, {0, 0, 11, 9000}};
  TempDir dir;
  writeFile(dir.file("plain.ppm"), plain);
  writeFile(dir.file("binary.ppm"), binary);
  writeFile(dir.file("bits.pbm"), bits);
  for (const char* name : {"plain.ppm", "binary.ppm", "bits.pbm"}) {
    ImageHeader header;
    const VImage image = openImage(dir.file(name), kNoLimit, header);
    const bool bitmap = std::string(name) == "bits.pbm";
    // One region serves all the areas of a file, so each request follows the state the one before
    // left behind.
    vips::VRegion region = vips::VRegion::new_from_image(image);
    for (const Area& a : areas) {
      region.prepare(a.left, a.top, a.width, a.height);
      int wrong = 0;
      for (int y = a.top; y < a.top + a.height; ++y) {
        // The address is taken anew for each row, in image coordinates, because rows in a region
        // need not lie end to end in memory. Reading bytes is right for all three files, as none
        // has a maxval above 255.
        const auto* p =
            reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get_region(), a.left, y));
        for (int x = 0; x < a.width; ++x) {
          for (int b = 0; b < image.bands(); ++b) {
            const int want = bitmap ? (sampleAt(a.left + x, y, 0) % 2 != 0 ? 0 : 255)
                                    : sampleAt(a.left + x, y, b);
            // Mismatches are counted and reported once per area; the last area alone has 99000
            // pixels.
            wrong += p[x * image.bands() + b] != want;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << name << " at " << a.left << "," << a.top << " " << a.width << " x "
                          << a.height;
    }
  }
}

}  // namespace
}  // namespace histseg::imageio
