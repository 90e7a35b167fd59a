#include "write/output_files.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "histseg/constants.hpp"
#include "io/atomic_file.hpp"

namespace histseg {
namespace {

// Longest decimal text of one value: a sign and every digit of the 32-bit range.
constexpr std::size_t kMaxValueChars = std::numeric_limits<std::int32_t>::digits10 + 2;

// Appends `values` to `text`, each followed by `separator`. The room is reserved for
// the worst case first, so to_chars never runs out of it. Flattened, so that to_chars,
// called from every instance, is inlined instead of called once per value.
template <class Values>
[[gnu::flatten]] void appendValues(std::string& text, const Values& values, char separator) {
  const std::size_t start = text.size();
  text.resize(start + values.size() * (kMaxValueChars + 1));
  char* p = text.data() + start;
  char* const end = text.data() + text.size();
  for (const std::int32_t v : values) {
    p = std::to_chars(p, end, v).ptr;
    *p++ = separator;
  }
  text.resize(static_cast<std::size_t>(p - text.data()));
}

}  // namespace

std::string histogramText(const Histogram& H) {
  std::string text;
  appendValues(text, H, '\n');
  return text;
}

std::string levelledText(const Image& image) {
  std::string text;
  // Room for levels of up to three digits, plus the worst-case row appendValues asks
  // for at the end: the text is never moved to a second, twice as large block.
  text.reserve(kImageRows * (kImageCols * 4 + 1) + kImageCols * (kMaxValueChars + 1));
  for (const ImageRow& row : image) {
    appendValues(text, row, '\t');
    text += '\n';
  }
  return text;
}

std::string imageText(const Image& image) {
  std::string text;
  text.reserve(kPixelCount * 4 + kImageCols * (kMaxValueChars + 1));
  for (const ImageRow& row : image) appendValues(text, row, '\n');
  return text;
}

bool writeOutput(Console& out, const char* path, const std::string& text) {
  const io::ReplaceOutcome outcome = io::replaceFile(path, text);
  switch (outcome.step) {
    case io::ReplaceStep::Done:
      return true;
    case io::ReplaceStep::Create:
      trace(out, "Fisierul nu poate fi deschis\n");
      reportError(out, "cannot open %s for writing: %s", path, std::strerror(outcome.error));
      return false;
    case io::ReplaceStep::Write:
      break;
  }
  reportError(out, "cannot write %s: %s", path, std::strerror(outcome.error));
  return false;
}

bool HistInFile(Console& out, const Histogram& H, const char* file) {
  return writeOutput(out, file, histogramText(H));
}

bool writeLevelledImage(Console& out, const Image& matr_out, const char* path) {
  return writeOutput(out, path, levelledText(matr_out));
}

}  // namespace histseg
