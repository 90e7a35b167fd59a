// Fuzz target: arbitrary bytes as input text for the reader, in memory. What the
// reader stores, counts, echoes and warns about is checked against what the bytes
// hold, and the same bytes must read the same way, with the same warnings,
//   - from a stream (fmemopen, through readOpenedImage),
//   - through the library's readText, which drops the trace,
//   - and, on a share of the inputs (on all with HISTSEG_FUZZ_ALL_CHECKS), behind
//     values and blanks that bring its words to the image's last cells and the
//     reader's block boundary into it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/invariants.hpp"
#include "fuzz/text_input.hpp"
#include "histseg/histseg.hpp"
#include "main/pipeline.hpp"
#include "read/reader.hpp"
#include "support/capture_console.hpp"

namespace histseg::fuzz {
namespace {

constexpr char kName[] = "input";
// The reader takes its input in blocks of this size.
constexpr std::size_t kReadBlock = std::size_t{1} << 16;
// One input in this many is also read shifted; its first word then takes one of the
// image's last kShiftedCells cells.
constexpr std::uint32_t kShiftedShare = 16;
constexpr std::uint32_t kShiftedCells = 48;

// What a cell holds before the read: a different value in every cell, which a stray
// write past the stored values would have to reproduce cell for cell to go unseen.
const Image& sentinelImage() {
  static const Image image = [] {
    Image m;
    for (int n = 0; n < kPixelCount; ++n) {
      m[at(n / kImageCols)][at(n % kImageCols)] =
          static_cast<std::int32_t>(0x5a5a0000u + static_cast<std::uint32_t>(n));
    }
    return m;
  }();
  return image;
}

// Cells n0..n1-1 of both images, byte for byte.
bool sameCells(const Image& a, const Image& b, int n0, int n1) {
  const std::size_t from = sizeof(std::int32_t) * static_cast<std::size_t>(n0);
  const std::size_t to = sizeof(std::int32_t) * static_cast<std::size_t>(n1);
  return std::memcmp(reinterpret_cast<const unsigned char*>(&a) + from,
                     reinterpret_cast<const unsigned char*>(&b) + from, to - from) == 0;
}

// The stored cells hold the expected values and every cell past them what `past`
// holds there.
void checkCells(const Image& got, const ExpectedRead& want, const Image& past, const char* what) {
  const int stored = want.summary.stored;
  if (sameCells(got, want.image, 0, stored) && sameCells(got, past, stored, kPixelCount)) return;
  for (int n = 0; n < kPixelCount; ++n) {
    const std::int32_t cell = got[at(n / kImageCols)][at(n % kImageCols)];
    const std::int32_t expected = (n < stored ? want.image : past)[at(n / kImageCols)][at(n % kImageCols)];
    HISTSEG_FUZZ_CHECK(cell == expected, "%s: cell %d (of %d stored) holds %d, expected %d", what,
                       n, stored, static_cast<int>(cell), static_cast<int>(expected));
  }
}

// Checks one read of `text` into an image that held the sentinels against what the
// bytes hold: cells, summary and warnings (`lines`, without prefix and newline).
void checkRead(std::string_view text, const Image& image, const ReadSummary& summary,
               const std::vector<std::string>& lines, ExpectedRead& want, const char* what) {
  expectRead(text, want);
  checkSummary(summary, want.summary, what);
  HISTSEG_FUZZ_CHECK(summary.stored <= kPixelCount, "%s: %d values stored", what, summary.stored);
  checkCells(image, want, sentinelImage(), what);
  checkWarnings(lines, text, kName, want);
}

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Static: several images would crowd a fuzzer's stack.
  static const auto want = std::make_unique<ExpectedRead>();
  static const auto image = std::make_unique<Image>();
  static const auto other = std::make_unique<Image>();
  static const Image zeros{};

  // From memory, into an image whose every cell holds a sentinel.
  *image = sentinelImage();
  static testing::CaptureConsole console;
  emptied(console);
  ReadSummary summary;
  HISTSEG_FUZZ_CHECK(readImageText(console, text, kName, *image, summary) == ReadStatus::Ok,
                     "reading from memory failed");
  const std::vector<std::string> lines = errorLines(console.err);
  checkRead(text, *image, summary, lines, *want, "memory");
  const std::size_t echoEnd = checkEcho(console.out, *image, summary.stored);
  HISTSEG_FUZZ_CHECK(echoEnd == console.out.size(), "the trace goes on after the echo: \"%.40s\"",
                     console.out.c_str() + echoEnd);
  HISTSEG_FUZZ_CHECK(console.pauses() == 0, "the reader paused");

  // From a stream over the same bytes, into a zeroed image, without the trace: the
  // echo comes from the same code whatever the bytes came from.
  {
    *other = zeros;
    // A stream over no bytes at all still needs a buffer to stand on.
    char empty = '\0';
    std::FILE* stream = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                                 : fmemopen(&empty, 1, "r");
    HISTSEG_FUZZ_CHECK(stream != nullptr, "fmemopen: %s", std::strerror(errno));
    if (size == 0) std::fgetc(stream);  // now at the end, with nothing read
    SilentConsole silent;
    std::vector<std::string> messages;
    MessageTap tap(silent, messages);
    ReadSummary streamSummary;
    const ReadStatus status = readOpenedImage(tap, stream, kName, *other, streamSummary);
    std::fclose(stream);
    HISTSEG_FUZZ_CHECK(status == ReadStatus::Ok, "reading the stream gave status %d",
                       static_cast<int>(status));
    checkSummary(streamSummary, summary, "stream");
    checkCells(*other, *want, zeros, "stream");
    HISTSEG_FUZZ_CHECK(messages == lines, "stream: %zu messages, from memory %zu",
                       messages.size(), lines.size());
  }

  // The library's readText: no trace, the image zeroed first, the same warnings.
  {
    *other = sentinelImage();
    ReadSummary textSummary;
    std::vector<std::string> messages;
    readText(text, kName, *other, textSummary, messages);
    checkSummary(textSummary, summary, "readText");
    checkCells(*other, *want, zeros, "readText");
    HISTSEG_FUZZ_CHECK(messages == lines, "readText: %zu messages, the console had %zu lines",
                       messages.size(), lines.size());
  }

  // The text behind values and blanks, so that its first word is one of the image's
  // last cells (or past them) and the reader's first block ends at a place in it,
  // both chosen by the input: the end of the image and a block boundary, which a
  // short input never reaches by itself.
  if (costlyChecks(data, size, kShiftedShare)) {
    // Two bytes a value: "7 ", and "7\n" for every 16th.
    static const std::string values = [] {
      std::string text;
      for (int n = 0; n < kPixelCount; ++n) text += n % 16 == 15 ? "7\n" : "7 ";
      return text;
    }();
    static std::string shifted;
    const std::uint32_t pick = size == 0 ? 0 : data[0] * 257u + data[size - 1];
    const int before = kPixelCount - static_cast<int>(pick % kShiftedCells);
    shifted.assign(values, 0, 2 * static_cast<std::size_t>(before));
    const std::size_t room = kReadBlock - shifted.size();
    const std::size_t cut = (pick >> 6) % ((size < room ? size : room) + 1);
    shifted.append(room - cut, ' ');
    shifted.append(text);
    // Without the trace: the echo of some 28 900 values would cost more than all the
    // rest, and the echo is checked on the text itself above.
    *other = sentinelImage();
    SilentConsole silent;
    std::vector<std::string> messages;
    MessageTap tap(silent, messages);
    ReadSummary shiftedSummary;
    readImageText(tap, shifted, kName, *other, shiftedSummary);
    checkRead(shifted, *other, shiftedSummary, messages, *want, "shifted");
  }
  return 0;
}
