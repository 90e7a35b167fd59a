// Damaged files of every format, made here from whole ones: refused with what is
// wrong by the library (the image decoded into memory, the grid read from the file,
// the levelled image streamed from it) and by histseg-batch, which gives each an
// error row. Also the text input's 64 MiB bound through the tool, and levelled.png
// on a full file system.
//
// What cannot be caught: JPEG and lossy WebP carry no checksum, so bits flipped
// inside their compressed data often decode to other pixels without a complaint;
// what is caught is damage the decoder sees (data that ends early, a marker where
// none can be, codes that do not decode).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imageio/gray_image.hpp"
#include "batch_support.hpp"
#include "histseg/constants.hpp"

namespace histseg::batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::failureOf;
using testing::kNoLimit;
using testing::makeImage;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;
using vips::VImage;

const std::string kBatch = HISTSEG_BATCH_EXE;
constexpr char kUndecodable[] = "the pixels cannot be decoded: truncated or corrupt file";

// A picture with edges and texture, so that its compressed data is long and every
// part of it matters.
int pictureValue(int x, int y, int band) {
  const int disc = (x - 150) * (x - 150) + (y - 110) * (y - 110) < 80 * 80 ? 90 : 0;
  return (x * 3 + y * 2 + disc + ((x * 7919 + y * 104729 + band * 31) % 23) * 3 + band * 40) % 256;
}

VImage picture(int width, int height, int bands) {
  return makeImage<std::uint8_t>(width, height, bands, pictureValue);
}

std::string saved(const VImage& image, const std::string& path, const std::string& options = "") {
  image.write_to_file((path + options).c_str());
  return readFile(path);
}

// The offset of the first frame header (SOF0 to SOF2) of a JPEG.
std::size_t frameHeader(const std::string& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) return i;
  }
  return std::string::npos;
}

// The offset just past the first start-of-scan segment: the compressed data.
std::size_t scanData(const std::string& jpeg) {
  const std::size_t sos = jpeg.find("\xff\xda");
  if (sos == std::string::npos) return sos;
  const std::size_t length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) |
                             static_cast<unsigned char>(jpeg[sos + 3]);
  return sos + 2 + length;
}

void putBig16(std::string& bytes, std::size_t at, int value) {
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value & 0xFF);
}

void putLittle(std::string& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An 8-bit gray TIFF, uncompressed, one strip per row, whose directory comes before
// its pixels (libvips writes it after them), so that cutting the file cuts pixels.
std::string tiffDirectoryFirst(int width, int height) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  const std::uint32_t entries = 9;
  const std::uint32_t ifdSize = 2 + entries * 12 + 4;
  const std::uint32_t offsets = 8 + ifdSize;
  const std::uint32_t counts = offsets + 4 * static_cast<std::uint32_t>(height);
  const std::uint32_t pixels = counts + 4 * static_cast<std::uint32_t>(height);
  const std::vector<Entry> directory = {
      {256, kLong, 1, static_cast<std::uint32_t>(width)},
      {257, kLong, 1, static_cast<std::uint32_t>(height)},
      {258, kShort, 1, 8},
      {259, kShort, 1, 1},  // no compression
      {262, kShort, 1, 1},  // black is zero
      {273, kLong, static_cast<std::uint32_t>(height), offsets},
      {277, kShort, 1, 1},
      {278, kLong, 1, 1},
      {279, kLong, static_cast<std::uint32_t>(height), counts},
  };
  std::string tiff = "II";
  putLittle(tiff, 42, 2);
  putLittle(tiff, 8, 4);
  putLittle(tiff, entries, 2);
  for (const Entry& e : directory) {
    putLittle(tiff, e.tag, 2);
    putLittle(tiff, e.type, 2);
    putLittle(tiff, e.count, 4);
    putLittle(tiff, e.value, 4);  // a SHORT sits in the low bytes, as little-endian puts it
  }
  putLittle(tiff, 0, 4);
  for (int y = 0; y < height; ++y) putLittle(tiff, pixels + static_cast<std::uint32_t>(y * width), 4);
  for (int y = 0; y < height; ++y) putLittle(tiff, static_cast<std::uint32_t>(width), 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) tiff += static_cast<char>(pictureValue(x, y, 0));
  }
  return tiff;
}

struct Damaged {
  const char* name;
  std::string bytes;
  std::string message;  // the whole message, or its start when `prefix`
  bool prefix = false;
};

// The damaged files, each beside the whole file it was made from (whole/NAME).
std::vector<Damaged> damagedFiles(const TempDir& dir) {
  fs::create_directories(dir.path() / "whole");
  const auto whole = [&](const char* name) { return (dir.path() / "whole" / name).string(); };
  const std::string jpeg = saved(picture(300, 220, 3), whole("photo.jpg"), "[Q=90]");
  const std::string grayJpeg = saved(picture(512, 512, 1), whole("square.jpg"), "[Q=90]");
  const std::string png = saved(picture(300, 220, 1), whole("gray.png"));
  const std::string tiff = tiffDirectoryFirst(300, 220);
  writeFile(whole("strips.tif"), tiff);
  const std::string jpegTiff =
      saved(picture(300, 220, 3), whole("jpeg.tif"), "[compression=jpeg,Q=90]");
  const std::string webp = saved(picture(300, 220, 3), whole("lossless.webp"), "[lossless]");
  const std::string pgm = "P5\n40 30\n255\n" + std::string(1200, '\x5a');
  writeFile(whole("gray.pgm"), pgm);
  const std::string data = std::string(kUndecodable) + ": damaged or missing ";
  const std::string jpegData = std::string(kUndecodable) + ": ";

  std::vector<Damaged> out;
  // JPEG: cut in half and closed with an end marker (it looks complete), cut in
  // half, 2000 bytes of its scan zeroed, every 97th of 2000 bytes flipped.
  // libjpeg's own words: data that ends before the image does, data left over where
  // the decoding ends (the scan decodes from the zeros or flipped bytes on, out of
  // step), a file that ends without its end marker.
  out.push_back({"cut.jpg", jpeg.substr(0, jpeg.size() / 2) + "\xff\xd9",
                 jpegData + "Corrupt JPEG data: premature end of data segment"});
  out.push_back({"cut_open.jpg", jpeg.substr(0, jpeg.size() / 2),
                 jpegData + "Premature end of JPEG file"});
  std::string zeroed = jpeg;
  const std::size_t scan = scanData(jpeg);
  EXPECT_LT(scan + 4000, jpeg.size());
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(scan + 1000),
            zeroed.begin() + static_cast<std::ptrdiff_t>(scan + 3000), '\0');
  out.push_back({"zeroed.jpg", zeroed, jpegData + "Corrupt JPEG data: ", true});
  std::string flipped = jpeg;
  for (std::size_t i = scan + 1000; i < scan + 3000; i += 97) flipped[i] ^= 0x55;
  out.push_back({"flipped.jpg", flipped, jpegData + "Corrupt JPEG data: ", true});
  // 512 x 512 whose frame header claims 46 000 x 46 000: read from the file in
  // strips (it is far over the pixels kept in memory), it fails at once at the first
  // rows its data cannot fill instead of decoding two billion pixels of gray.
  std::string huge = grayJpeg;
  const std::size_t sof = frameHeader(grayJpeg);
  EXPECT_NE(sof, std::string::npos);
  putBig16(huge, sof + 5, 46000);
  putBig16(huge, sof + 7, 46000);
  out.push_back({"huge_header.jpg", huge, jpegData + "Corrupt JPEG data: premature end of data segment"});
  // PNG: cut in half; one byte of its image data changed (its chunk's CRC no longer
  // matches).
  out.push_back({"cut.png", png.substr(0, png.size() / 2), data + "png data"});
  std::string crc = png;
  crc[crc.find("IDAT") + 40] ^= 0x10;
  out.push_back({"crc.png", crc, data + "png data"});
  // TIFF: strips cut off; a JPEG-compressed TIFF with bytes of its data zeroed,
  // which libtiff reports only by a warning of the JPEG decoder under it.
  out.push_back({"cut.tif", tiff.substr(0, tiff.size() / 2), data + "tiff data"});
  std::string jpegTiffZeroed = jpegTiff;
  std::fill(jpegTiffZeroed.begin() + static_cast<std::ptrdiff_t>(jpegTiff.size() / 3),
            jpegTiffZeroed.begin() + static_cast<std::ptrdiff_t>(jpegTiff.size() / 3 + 500), '\0');
  out.push_back({"zeroed_jpeg.tif", jpegTiffZeroed,
                 std::string(kUndecodable) + ": the tiff decoder warns: Corrupt JPEG data", true});
  // WebP: cut in half and at 99 % (refused by its header, which gives the size of
  // the data: said as the truncation it is); lossless data with bytes zeroed.
  const std::string declared = std::to_string(webp.size());
  out.push_back({"cut.webp", webp.substr(0, webp.size() / 2),
                 "truncated webp file: its header declares " + declared +
                     " bytes, the file holds " + std::to_string(webp.size() / 2)});
  out.push_back({"cut99.webp", webp.substr(0, webp.size() * 99 / 100),
                 "truncated webp file: its header declares " + declared +
                     " bytes, the file holds " + std::to_string(webp.size() * 99 / 100)});
  // Its header mangled, the file whole: no truncation to speak of.
  std::string mangled = webp;
  std::fill(mangled.begin() + 12, mangled.begin() + 30, '\xff');
  out.push_back({"mangled.webp", mangled, "corrupt webp file: the header cannot be read"});
  std::string webpZeroed = webp;
  std::fill(webpZeroed.begin() + static_cast<std::ptrdiff_t>(webp.size() / 2),
            webpZeroed.begin() + static_cast<std::ptrdiff_t>(webp.size() / 2 + 200), '\0');
  out.push_back({"zeroed.webp", webpZeroed, data + "webp data"});
  // PGM one byte short, and an empty file.
  out.push_back({"short.pgm", pgm.substr(0, pgm.size() - 1),
                 "truncated pgm file: 40 x 30 takes 1200 bytes of pixels, the file holds 1199"});
  out.push_back({"empty.png", "", "empty file"});
  return out;
}

bool matches(const std::string& message, const Damaged& d) {
  return d.prefix ? message.rfind(d.message, 0) == 0 : message == d.message;
}

TEST(DamagedFiles, RefusedByTheLibraryWhereverThePixelsAreRead) {
  TempDir dir;
  const std::vector<Damaged> files = damagedFiles(dir);
  // The whole files they come from decode.
  for (const auto& entry : fs::directory_iterator(dir.path() / "whole")) {
    ImageHeader header;
    const std::string failure = failureOf(
        [&] { decodedInMemory(grayOf(openImage(entry.path().string(), kNoLimit, header))); });
    EXPECT_EQ(failure, "(no failure)") << entry.path().filename();
  }
  LevelTable levels{};
  for (int g = 0; g < kLevels; ++g) levels[static_cast<std::size_t>(g)] = g < 128 ? 25 : 50;
  for (const Damaged& d : files) {
    SCOPED_TRACE(d.name);
    const std::string path = dir.file(d.name);
    writeFile(path, d.bytes);
    const auto gray = [&] {
      ImageHeader header;
      return grayOf(openImage(path, kNoLimit, header));
    };
    // Decoded into memory (images of up to kInMemoryPixels), the grid read from the
    // file (larger ones), and the levelled image streamed from the file again.
    const std::string inMemory = failureOf([&] { decodedInMemory(gray()); });
    EXPECT_TRUE(matches(inMemory, d)) << inMemory;
    for (const Fit fit : {Fit::Squash, Fit::Crop}) {
      const std::string streamed = failureOf([&] { analysisGrid(gray(), fit); });
      EXPECT_TRUE(matches(streamed, d)) << streamed;
    }
    const std::string png = dir.file(std::string(d.name) + ".levelled.png");
    const std::string levelled = failureOf([&] { writeLevelledPng(gray(), levels, png); });
    const std::string again = "the image could not be read again for levelled.png: ";
    if (levelled.rfind(again, 0) == 0) {
      EXPECT_TRUE(matches(levelled.substr(again.size()), d)) << levelled;
      EXPECT_FALSE(fs::exists(png)) << "a half-written levelled image was left";
    } else {
      // Refused before any pixel is read: by its header or its size.
      EXPECT_EQ(levelled, inMemory);
    }
  }
}

TEST(DamagedFiles, EachGetsAnErrorRowFromTheTool) {
  TempDir dir;
  const std::vector<Damaged> files = damagedFiles(dir);
  fs::create_directories(dir.path() / "in");
  std::vector<std::string> args = {"-q", "-o", "out"};
  for (const Damaged& d : files) {
    writeFile((dir.path() / "in" / d.name).string(), d.bytes);
    args.push_back(std::string("in/") + d.name);
  }
  // Over the pixels kept in memory: streamed from the file, cut half way.
  const VImage big = makeImage<std::uint8_t>(4200, 4000, 1, [](int x, int y, int) {
    return (x / 7 + y / 5) % 256;
  });
  const std::string bigPng = saved(big, dir.file("big.png"), "[compression=1]");
  writeFile(dir.file("in/cut_big.png"), bigPng.substr(0, bigPng.size() / 2));
  args.push_back("in/cut_big.png");

  const auto run = runTool(kBatch, args, dir.path());
  EXPECT_EQ(run.status, 1);
  std::map<std::string, json> rows;
  std::ifstream summary(dir.path() / "out/summary.jsonl");
  for (std::string line; std::getline(summary, line);) {
    const json row = json::parse(line);
    rows[row["input"]] = row;
  }
  ASSERT_EQ(rows.size(), files.size() + 1);
  std::vector<Damaged> all = files;
  all.push_back({"cut_big.png", "", std::string(kUndecodable) + ": damaged or missing png data"});
  for (const Damaged& d : all) {
    const std::string input = std::string("in/") + d.name;
    SCOPED_TRACE(input);
    const json& row = rows[input];
    EXPECT_EQ(row["status"], "error");
    const std::string message = row.value("message", "");
    EXPECT_TRUE(matches(message, d)) << message;
    EXPECT_NE(run.err.find("histseg-batch: " + input + ": " + message + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "out" / fs::path(d.name).stem()));
  }
  EXPECT_EQ(rows["in/huge_header.jpg"]["width"], 46000);
  EXPECT_EQ(rows["in/cut_big.png"]["width"], 4200);

  // The whole files they were made from are analysed.
  const auto whole = runTool(kBatch, {"-q", "-o", "out-whole", "whole"}, dir.path());
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
}

// The sample as text, padded with blanks to `size` bytes.
std::string paddedSample(std::size_t size) {
  std::string text = readFile(HISTSEG_SAMPLE_IMAGE);
  text.resize(size, ' ');
  return text;
}

TEST(DamagedFiles, TextInputsAreReadUpTo64MiB) {
  // Exactly the bound: read whole. One byte more: the reader stops at the bound and
  // says so; the image is the same. histseg-batch must hand the reader the byte
  // past the bound, or it cannot tell that the input goes on.
  TempDir dir;
  const std::size_t bound = kInputBound;
  ASSERT_EQ(bound, std::size_t{64} << 20);
  writeFile(dir.file("exact.txt"), paddedSample(bound));
  writeFile(dir.file("over.txt"), paddedSample(bound + 1));
  writeFile(dir.file("sample.txt"), readFile(HISTSEG_SAMPLE_IMAGE));
  const auto run =
      runTool(kBatch, {"-q", "-o", "out", "exact.txt", "over.txt", "sample.txt"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto result = [&](const char* name) {
    return json::parse(readFile((dir.path() / "out" / name / "result.json").string()));
  };
  const json exact = result("exact");
  const json over = result("over");
  EXPECT_EQ(exact["read"]["bounded"], false);
  EXPECT_EQ(over["read"]["bounded"], true);
  EXPECT_EQ(exact["messages"], json::array());
  EXPECT_EQ(over["messages"],
            json::array({"over.txt: reading stopped after 64 MiB of input; the rest was ignored"}));
  for (const char* file : {"out.csv", "out1.csv"}) {
    const std::string want = readFile((dir.path() / "out/sample" / file).string());
    EXPECT_EQ(readFile((dir.path() / "out/exact" / file).string()), want) << file;
    EXPECT_EQ(readFile((dir.path() / "out/over" / file).string()), want) << file;
  }
}

TEST(DamagedFiles, LevelledPngFailureGivesTheSystemsReason) {
  TempDir dir;
  const VImage gray = decodedInMemory(grayOf(picture(600, 400, 1)));
  LevelTable levels{};
  for (int g = 0; g < kLevels; ++g) levels[static_cast<std::size_t>(g)] = 25 * (1 + g % 10);
  // A folder that is not there; a file that is already there (left alone).
  EXPECT_EQ(failureOf([&] { writeLevelledPng(gray, levels, dir.file("none/levelled.png")); }),
            "levelled.png could not be written: No such file or directory");
  writeFile(dir.file("taken.png"), "keep");
  EXPECT_EQ(failureOf([&] { writeLevelledPng(gray, levels, dir.file("taken.png")); }),
            "levelled.png could not be written: File exists");
  EXPECT_EQ(readFile(dir.file("taken.png")), "keep");
  // Writes refused part way (a file size limit: the system says "File too large");
  // nothing is left behind.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string limited = failureOf([&] { writeLevelledPng(gray, levels, dir.file("big.png")); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(limited, std::string("levelled.png could not be written: ") + std::strerror(EFBIG));
  EXPECT_FALSE(fs::exists(dir.file("big.png")));
}

TEST(DamagedFiles, FullFileSystemNamesLevelledPng) {
  // A tmpfs too small for the levelled image, mounted in a mount namespace of the
  // tool's own (unshare), so nothing outlives the run.
  TempDir dir;
  // Noise shaped like a bell (a mean of four hashed bytes): several classes whose
  // pixels mix everywhere, a levelled image of about a megabyte.
  makeImage<std::uint8_t>(1500, 1500, 1, [](int x, int y, int) {
    std::uint32_t h = static_cast<std::uint32_t>(y * 1500 + x) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return static_cast<int>(((h & 255) + ((h >> 8) & 255) + ((h >> 16) & 255) + (h >> 24)) / 4);
  }).pngsave(dir.file("noise.png").c_str());
  fs::create_directories(dir.path() / "out");
  const std::string script = "mount -t tmpfs -o size=200k tmpfs out || exit 99; \"" + kBatch +
                             "\" -q -o out noise.png; status=$?; cat out/summary.jsonl; exit $status";
  const auto run = runTool("/usr/bin/unshare", {"-rm", "sh", "-c", script}, dir.path());
  if (run.status == 99 || run.status == -1 || run.err.find("unshare:") != std::string::npos) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << run.err;
  }
  EXPECT_EQ(run.status, 1) << run.err;
  const json row = json::parse(run.out);
  EXPECT_EQ(row["status"], "error");
  EXPECT_EQ(row["message"], "levelled.png could not be written: No space left on device");
  EXPECT_EQ(run.err.find(".tmp-"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace histseg::batch
