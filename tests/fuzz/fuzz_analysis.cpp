// Fuzz target: arbitrary bytes as input text, analysed in memory by the library as a
// caller would (Analyser::analyseText), with no file and no trace. One Analyser serves
// every input, so its width-search rows carry over from one input to the next. The
// result is checked stage by stage from the snapshots it keeps, and on one input in
// four the read against what the bytes hold, as the harness's own reading finds it
// (fuzz_reader checks every input that way; on whole images here that second reading
// took a tenth of the time).
//
// On a share of the inputs (all of them with HISTSEG_FUZZ_ALL_CHECKS) the same text is
// analysed again by a fresh Analyser with a console that keeps the trace, and the image
// once more as values (Analyser::analyse): the figures must not depend on the rows
// being reused nor on the trace being formatted; the trace must echo the image, pause
// 18 times and list the marks of each stage; and the image given as values must
// analyse exactly as its text, with the same trace after the echo.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/invariants.hpp"
#include "fuzz/text_input.hpp"
#include "histseg/histseg.hpp"
#include "support/capture_console.hpp"

namespace histseg::fuzz {
namespace {

constexpr char kName[] = "input";
constexpr int kRunPauses = 18;
constexpr std::uint32_t kReadShare = 4;
constexpr std::uint32_t kTracedShare = 1024;

// The mark listing of the trace: every cell above 0, in ascending gray order.
std::string listing(const Marks& P) {
  std::string text;
  char line[64];
  for (int g = 0; g < kLevels; ++g) {
    if (P[at(g)] > kNoMark) {
      std::snprintf(line, sizeof line, "\n Intrval gauss: %d in %d ;", static_cast<int>(P[at(g)]), g);
      text += line;
    }
  }
  return text;
}

// The three mark listings stand where the run prints them: at the end of the
// screening (before the 15th pause), at the start of the widening (after the 16th)
// and alone between the 17th and the 18th pause.
void checkListings(const testing::CaptureConsole& c, const Result& r) {
  const auto segment = [&](int from, int to) {
    return std::string_view(c.out).substr(c.pauseAt[at(from)], c.pauseAt[at(to)] - c.pauseAt[at(from)]);
  };
  HISTSEG_FUZZ_CHECK(segment(13, 14).ends_with(listing(r.screenMarks)),
                     "the screening does not end with the listing of its marks");
  HISTSEG_FUZZ_CHECK(segment(15, 16).starts_with(listing(r.fitMarks)),
                     "the widening does not start with the listing of the fit's marks");
  HISTSEG_FUZZ_CHECK(segment(16, 17) == listing(r.widenMarks),
                     "the last listing is not that of the widened marks");
}

// The text analysis against the image given as values, traced both: the reader's
// figures differ as they must (every cell counts as stored, only the range warning
// is left), everything after the read is the same, and the trace after the echo
// is the same byte for byte, with the pauses at the same places in it.
void checkAsValues(Analyser& analyser, const Result& fromText,
                   const testing::CaptureConsole& textConsole) {
  static const auto fromImage = std::make_unique<Result>();
  static testing::CaptureConsole console;
  analyser.analyse(fromText.image, *fromImage, &emptied(console));
  const ReadSummary& s = fromImage->read;
  HISTSEG_FUZZ_CHECK(s.stored == kPixelCount && s.surplus == 0 && s.malformed == 0 &&
                         !s.bounded && s.outOfRange == fromText.read.outOfRange,
                     "values: stored %d surplus %d malformed %d outside %d (text: %d)", s.stored,
                     s.surplus, s.malformed, s.outOfRange, fromText.read.outOfRange);
  HISTSEG_FUZZ_CHECK(fromImage->messages.size() == (s.outOfRange > 0 ? 1u : 0u) &&
                         errorLines(console.err) == fromImage->messages,
                     "values: %zu messages for %d values outside the range",
                     fromImage->messages.size(), s.outOfRange);
  fromImage->read = fromText.read;
  fromImage->messages = fromText.messages;
  checkSameResult(fromText, *fromImage, "text and values");
  releaseRecords(*fromImage);

  const std::size_t textEcho = checkEcho(textConsole.out, fromText.image, fromText.read.stored);
  const std::size_t valueEcho = checkEcho(console.out, fromText.image, kPixelCount);
  HISTSEG_FUZZ_CHECK(std::string_view(textConsole.out).substr(textEcho) ==
                         std::string_view(console.out).substr(valueEcho),
                     "the trace after the echo differs between text and values");
  HISTSEG_FUZZ_CHECK(console.pauses() == kRunPauses, "values: %d pauses", console.pauses());
  for (int k = 0; k < kRunPauses; ++k) {
    HISTSEG_FUZZ_CHECK(textConsole.pauseAt[at(k)] - textEcho == console.pauseAt[at(k)] - valueEcho,
                       "pause %d stands elsewhere in the trace of the values", k);
  }
}

}  // namespace
}  // namespace histseg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace histseg;
  using namespace histseg::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  static Analyser analyser;
  static const auto result = std::make_unique<Result>();
  static const auto want = std::make_unique<ExpectedRead>();
  SilentConsole silent;
  analyser.analyseText(text, kName, *result, &silent);

  const std::uint64_t hash = inputHash(data, size);
  if (chosen(hash, kReadShare)) {
    expectRead(text, *want);
    checkSummary(result->read, want->summary, "analysis");
    HISTSEG_FUZZ_CHECK(result->image == want->image, "the image analysed is not the text's");
    checkWarnings(result->messages, text, kName, *want);
  }
  HISTSEG_FUZZ_CHECK(result->status == 0, "status %d", result->status);
  checkResult(*result, true);

  if (chosen(hash, kTracedShare)) {
    static const auto traced = std::make_unique<Result>();
    Analyser fresh;
    static testing::CaptureConsole console;
    fresh.analyseText(text, kName, *traced, &emptied(console));
    checkSameResult(*result, *traced, "silent with reused rows, traced with fresh ones");
    HISTSEG_FUZZ_CHECK(console.pauses() == kRunPauses, "%d pauses", console.pauses());
    HISTSEG_FUZZ_CHECK(errorLines(console.err) == result->messages,
                       "the console's error lines are not the result's messages");
    checkListings(console, *result);
    checkAsValues(analyser, *result, console);
    releaseRecords(*traced);
  }
  releaseRecords(*result);
  return 0;
}
