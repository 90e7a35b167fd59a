/*
 * Turns the summary rows of an output directory into one HTML page with cached thumbnails. Every
 * row becomes an entry, and an analysed one whose folder still matches it also yields a thumbnail
 * job. Workers fill in the jobs, and the results are folded back into the entries before the page
 * is rendered from them. An exclusive lock on the thumbnail directory is held from the removal of
 * leftovers to the final pruning. The new page is put in place before old thumbnails are deleted,
 * so a page on disk does not lose pictures it still names.
 */
#include "batch/gallery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "batch/byte_text.hpp"
#include "batch/flags.hpp"
#include "imageio/library.hpp"
#include "imageio/pictures.hpp"
#include "imageio/text_input.hpp"
#include "batch/input_job.hpp"
#include "batch/inputs.hpp"
#include "batch/output_folder.hpp"
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"
#include "io/atomic_file.hpp"
#include "pool/worker_pool.hpp"
#include "report/html.hpp"
#include "report/palette.hpp"

namespace histseg::batch {

using namespace imageio;

using nlohmann::json;
using report::escapeHtml;

namespace {

constexpr char kTool[] = "histseg-batch";
constexpr char kLockName[] = ".lock";
constexpr char kThumbIndex[] = "thumbs.json";
// Both suffixes follow the folder's name, so one folder has two fixed thumbnail names. They must
// end in ".png" and the names must not start with a dot, because pruneThumbnails recognises
// thumbnails by that.
constexpr char kImageSuffix[] = ".image.png";
constexpr char kClassSuffix[] = ".classes.png";
// Changes whenever the thumbnails would be drawn differently, so that older ones
// are remade.
constexpr int kThumbFormat = 1;
// Rows whose thumbnails the page names at once: more than a screen holds.
constexpr std::size_t kEagerRows = 24;
// Pixels in no class on the shares bar.
constexpr char kNoClassShade[] = "#d0d0d0";

std::string errorText(int error) { return std::strerror(error); }

// ---- reading the rows -------------------------------------------------------------

const json* member(const json& object, const char* key) {
  // The pointer leads into `object` and holds only as long as that document lives unchanged. Null
  // covers a missing key and an `object` that is no JSON object, so a parse that failed can be
  // passed in as well.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Missing, of another type and truly empty all come back as the empty string. For "status" this
// means that anything but a proper "ok" is treated as a failure.
std::string stringAt(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// A whole number of the row, or -1 when missing or of another type.
std::int64_t countAt(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : -1;
}

// The whole numbers of a list of the row; an entry of another type counts as -1.
std::vector<std::int64_t> countsAt(const json& object, const char* key) {
  std::vector<std::int64_t> out;
  const json* v = member(object, key);
  if (v == nullptr || !v->is_array()) return out;
  // A bad entry keeps its place instead of being dropped, since classesOf pairs the limits, levels
  // and pixels by their index.
  for (const json& e : *v) out.push_back(e.is_number_integer() ? e.get<std::int64_t>() : -1);
  return out;
}

// Flag names go into the page's attributes and labels without escaping, so entryOf takes from a
// row only those listed in kFlagNames.
bool isFlagName(const std::string& name) {
  for (const char* known : kFlagNames) {
    if (name == known) return true;
  }
  return false;
}

// A folder name as the batch makes them: one component, never hidden, so that no
// row of a made-up summary leads outside the directory or into .gallery.
bool isFolderName(const std::string& name) {
  // Refusing a leading dot also rules out "." and "..". A zero byte, which a JSON string may carry
  // as an escape, would cut the path short once it is passed on through c_str().
  return !name.empty() && name.size() <= 255 && name[0] != '.' &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// `text` is left as it was when the file cannot be opened. When a later read fails, it holds the
// part read so far, so callers must look at the result before using it.
bool readWhole(const std::string& path, std::string& text, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + errorText(errno);
    return false;
  }
  text.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that arrives before any byte was read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before the descriptor is closed, since close may set errno itself.
      error = "cannot read " + path + ": " + errorText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool isRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts here. isRegularAt is the
  // stricter test for files that may be deleted.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends the rows of the summary file `name` of `dir`.
bool readRows(const std::string& dir, const std::string& name, std::vector<json>& rows,
              std::string& error) {
  std::string text;
  const std::string path = dir + "/" + name;
  if (!readWhole(path, text, error)) return false;
  std::size_t line = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends with the text. `at` then becomes text.size() + 1, which
    // ends the loop just as well.
    if (end == std::string::npos) end = text.size();
    ++line;
    const std::string_view record(text.data() + at, end - at);
    at = end + 1;
    // Blank lines are skipped but have been counted, so the number in an error message is the
    // line's true place in the file.
    if (record.empty()) continue;
    json row = json::parse(record, nullptr, false);
    // entryOf later reads row["input"] from a const object, where a missing key is not allowed,
    // and relies on this test. The order matters here too: member() comes before each index, which
    // on this non-const row would otherwise insert a null.
    if (row.is_discarded() || !row.is_object() || !member(row, "input") ||
        !row["input"].is_string() || !member(row, "status") || !row["status"].is_string()) {
      // One bad line rejects the whole summary. Rows read before it stay in `rows`, and
      // loadSummary passes the failure on, so they do not reach a page.
      error = path + ", line " + std::to_string(line) + ": not a summary row of " + kTool;
      return false;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

// ---- what a folder holds -----------------------------------------------------------

// 64-bit FNV-1a: a key that stays the same from one build to the next.
std::string keyOf(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // flip the upper bits and give another hash on such a platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char out[32];
  // Format 1 gives "1-" and sixteen hex digits, 18 characters. Even the longest int, with 11
  // characters, makes 28, which fits the buffer with its terminator. Raising kThumbFormat changes
  // each key, so no cached thumbnail matches any longer.
  std::snprintf(out, sizeof out, "%d-%016llx", kThumbFormat, static_cast<unsigned long long>(hash));
  return out;
}

// The thumbnails one entry wants, with what they are made from.
struct ThumbJob {
  // An index into the entries and not a pointer, so that it stays valid however the vector is
  // stored.
  std::size_t entry = 0;
  std::string input;     // the input's path as bytes
  InputStamp stamp;      // as the manifest records it
  std::string levelledName;  // the folder's class map: levelled.png or levelled.tif
  std::string levelled;      // its path
  std::uint64_t levelledSize = 0;
  // Hash of the folder's manifest; a cached thumbnail counts as current when the index records
  // this same key for it.
  std::string key;
  bool makeImage = false;    // to be made; otherwise the one there is up to date
  bool makeClasses = false;
  bool imageReady = false;   // the file there is this folder's thumbnail
  bool classReady = false;
  // The first two end up as notes in the row on the page. A write error is printed instead and
  // makes writeGallery return false.
  std::string imageError, classError, writeError;
};

// The entry of `row`: its folder when the manifest there is of this input, the
// flags, whether it has a report; `job` is what its thumbnails need.
GalleryEntry entryOf(const std::string& dir, const json& row, ThumbJob& job, bool& wantsThumbs) {
  GalleryEntry entry;
  entry.row = row;
  // Each early return below leaves this false and `folder` empty, so the row is still shown, with
  // its note but without links or thumbnails.
  wantsThumbs = false;
  const bool ok = stringAt(row, "status") == "ok";
  if (const json* flags = member(row, "flags"); flags != nullptr && flags->is_array()) {
    // An array settles the matter even when it is empty: the row then has no flags, as opposed to
    // flags that were not recorded. Names outside kFlagNames are dropped.
    entry.flagsKnown = true;
    for (const json& f : *flags) {
      if (f.is_string() && isFlagName(f.get<std::string>())) entry.flags.push_back(f.get<std::string>());
    }
  } else if (!ok) {
    entry.flagsKnown = true;  // a failed input has none
  }
  if (!ok) return entry;

  const std::string folder = stringAt(row, "folder");
  if (!isFolderName(folder)) {
    entry.note = "no result folder named in the summary";
    return entry;
  }
  const std::string path = dir + "/" + folder;
  json manifest;
  // The manifest is filled in by this call, so the comparison with the row's input has to come
  // after it.
  if (inspectFolder(path, manifest) != FolderState::Ours) {
    entry.note = "its folder " + folder + " is missing";
    return entry;
  }
  // A folder name alone does not tie the folder to the row. Without this test the page could show
  // one input's path beside another input's class map and report.
  if (!manifest.contains("input") || manifest["input"] != row["input"]) {
    entry.note = "its folder " + folder + " now holds another input";
    return entry;
  }
  // Set only after the checks above: addRow takes a folder that is not empty as leave to link to
  // its result.json.
  entry.folder = folder;
  const json* files = member(manifest, "files");
  entry.hasReport = files != nullptr && files->is_object() && files->contains("report.html");

  // Rows without a flags array get theirs from the folder's result.json. This costs a file read
  // for each such row, so it is done only when the summary leaves the question open.
  if (!entry.flagsKnown) {
    std::string text, ignored;
    if (readWhole(path + "/result.json", text, ignored)) {
      // Text that does not parse gives a discarded value, which is no object. flagsOfDocument then
      // returns no value and the flags stay unknown, shown as "not recorded".
      if (const auto flags = flagsOfDocument(json::parse(text, nullptr, false))) {
        entry.flags = *flags;
        entry.flagsKnown = true;
      }
    }
  }

  job.input = unescapeBytes(stringAt(row, "input"));
  // Negative or missing sizes are raised to 0 before the cast to an unsigned type. A missing time
  // stays -1, which the comparison in makeThumbnails treats like any other time that differs from
  // the file's.
  job.stamp.size = static_cast<std::uint64_t>(std::max<std::int64_t>(countAt(manifest, "size"), 0));
  job.stamp.mtimeNs = countAt(manifest, "mtime_ns");
  // A large image's class map is levelled.tif, a tiled pyramid.
  const bool tiled = files != nullptr && files->is_object() && files->contains(kLevelledTif);
  job.levelledName = tiled ? kLevelledTif : kLevelledPng;
  job.levelled = path + "/" + job.levelledName;
  // The size is looked up under the name just chosen, so the .tif and the .png are not confused.
  // Without an entry it becomes 0, which a class map with any content does not match.
  const std::int64_t levelledSize =
      files != nullptr && files->is_object() ? countAt(*files, job.levelledName.c_str()) : -1;
  job.levelledSize = static_cast<std::uint64_t>(std::max<std::int64_t>(levelledSize, 0));
  // The key covers the whole manifest, so a change anywhere in it remakes both thumbnails. The
  // replace handler matters because dump would otherwise throw on a string that is not valid
  // UTF-8.
  job.key = keyOf(manifest.dump(-1, ' ', false, json::error_handler_t::replace));
  wantsThumbs = true;
  return entry;
}

// ---- thumbnails -------------------------------------------------------------------

// A text input as the analysis reads it.
Image textImage(const std::string& path) {
  // The reader needs a summary and a message list to fill, but only the image is kept. An
  // exception from here ends in the try block of makeThumbnails and becomes the row's note.
  Image image{};
  ReadSummary summary;
  std::vector<std::string> messages;
  readText(readTextInput(path), path.c_str(), image, summary, messages);
  return image;
}

// The thumbnail of the input in gray (see grayThumbnailPng).
std::string imageThumbnail(const std::string& path, std::uint64_t maxPixels) {
  // The limit on pixels applies to the second route only; a text input is read whole whatever
  // `maxPixels` says.
  if (isTextImage(path)) return gridThumbnailPng(textImage(path), kThumbSide);
  return grayThumbnailPng(path, maxPixels, kThumbSide);
}

// The class map of the levelled file in the class colours (see classThumbnailPng).
std::string classThumbnail(const std::string& levelled, std::uint64_t maxPixels) {
  return classThumbnailPng(levelled, maxPixels, kThumbSide, [](std::int32_t level) {
    // The same colour function serves colourOf, so a class has one colour in its map, its limit
    // strip and its share bar.
    const report::Rgb c = report::classColour(level);
    return std::array<std::uint8_t, 3>{c.r, c.g, c.b};
  });
}

// Makes the thumbnails of `job` into `thumbDir`; what fails is left in the job.
void makeThumbnails(ThumbJob& job, const GalleryEntry& entry, const std::string& thumbDir,
                    std::uint64_t maxPixels) {
  // A failed write is kept apart from a failed drawing: the lambda returns false, the thumbnail is
  // not marked ready, and the message goes into writeError. That slot holds one message, so a
  // second failure replaces the first.
  const auto write = [&](const std::string& name, const std::string& data) {
    const std::string path = thumbDir + "/" + name;
    const io::ReplaceOutcome outcome = io::replaceFile(path.c_str(), data);
    if (!outcome) {
      job.writeError = "cannot write " + path + ": " + errorText(outcome.error);
      return false;
    }
    return true;
  };
  if (job.makeImage) {
    InputStamp now;
    std::string reason;
    if (!stampOf(job.input, now, reason)) {
      job.imageError = "no thumbnail of the image: " + reason;
    } else if (now.size != job.stamp.size || now.mtimeNs != job.stamp.mtimeNs) {
      job.imageError = "no thumbnail of the image: the input has changed since its analysis";
    } else {
      // Exceptions stop here, so an image that cannot be drawn costs its own thumbnail and nothing
      // else; the class map below is still attempted.
      try {
        job.imageReady = write(entry.folder + kImageSuffix, imageThumbnail(job.input, maxPixels));
      } catch (const std::exception& e) {
        job.imageError = std::string("no thumbnail of the image: ") + e.what();
      }
    }
  }
  if (job.makeClasses) {
    struct stat st {};
    // The folder's own file is compared by size alone, as the job carries no time for it. An input
    // that has changed or vanished does not matter here, so its row can still show a class map.
    if (::stat(job.levelled.c_str(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) != job.levelledSize) {
      job.classError =
          "no class map: " + job.levelledName + " is not as its folder's manifest records it";
    } else {
      try {
        job.classReady = write(entry.folder + kClassSuffix, classThumbnail(job.levelled, maxPixels));
      } catch (const std::exception& e) {
        job.classError = std::string("no class map: ") + e.what();
      }
    }
  }
  clearLibraryErrors();
}

// ---- the page ---------------------------------------------------------------------

// A relative URL of a file of the directory: every byte but the unreserved ones
// percent-encoded, so that no name reads as a scheme, a query or markup.
std::string urlOf(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // The slash passes unencoded because it separates the folder from the file. A name such as "a
    // b:c" becomes "a%20b%3Ac".
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // The upper four bits pick the first digit and the lower four the second: a blank, 0x20,
      // gives "%20". `c` has to be unsigned, or a byte above 127 could give a negative index.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string fixed(double value, int decimals) {
  // 64 bytes are ample for the percentages and shares printed here; a longer number would be cut
  // off by snprintf, not overrun the buffer.
  char out[64];
  std::snprintf(out, sizeof out, "%.*f", decimals, value);
  return out;
}

// Grays `first` to `last`, both included. `last` may lie below `first` when limits repeat or fall,
// and the class then covers no gray.
struct ClassView {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t level = 0;
  std::int64_t pixels = 0;
};

// The classes of a row from its limits, levels and pixels (the shortest of the
// three lists decides); class 1 starts at gray 1, gray 0 belonging to none. Figures
// out of their range (a summary edited by hand) are brought into it, so that no sum
// below can overflow: limits to the gray scale, pixels to the analysed image.
std::vector<ClassView> classesOf(const json& row) {
  const std::vector<std::int64_t> limits = countsAt(row, "limits");
  const std::vector<std::int64_t> levels = countsAt(row, "levels");
  const std::vector<std::int64_t> pixels = countsAt(row, "pixels");
  const std::size_t n = std::min({limits.size(), levels.size(), pixels.size(),
                                  static_cast<std::size_t>(kLevels)});
  std::vector<ClassView> out;
  std::int64_t first = 1;
  // Limits 10 and 25 give the classes 1 to 10 and 11 to 25. A repeated limit, 10 and 10, gives 1
  // to 10 and then 11 to 10, an empty class that keeps its place. The -1 that countsAt puts for a
  // bad limit becomes 0, so as the first limit it gives 1 to 0.
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t last = std::clamp<std::int64_t>(limits[i], 0, kMaxLevel);
    out.push_back({first, last, std::clamp<std::int64_t>(levels[i], -1, 1 << 20),
                   std::clamp<std::int64_t>(pixels[i], 0, kPixelCount)});
    first = last + 1;
  }
  return out;
}

std::string colourOf(std::int64_t level) {
  // The clamp comes before the narrowing to 32 bits, so that a huge level ends at the upper bound
  // instead of wrapping round to some other colour.
  const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(level, -1, 1 << 20));
  return report::cssColour(report::classColour(clamped));
}

// A hard-stopped gradient over `parts` (weight, colour): one element however many
// classes, so that a page of a thousand rows stays small and quick to lay out.
std::string bands(const std::vector<std::pair<std::int64_t, std::string>>& parts) {
  std::int64_t total = 0;
  for (const auto& [weight, colour] : parts) total += std::max<std::int64_t>(weight, 0);
  // Without any weight there is nothing to divide by. The style attribute stays empty and the box
  // shows its plain background from the style sheet.
  if (total <= 0) return "";
  std::string out = "background:linear-gradient(90deg";
  std::int64_t sum = 0;
  for (const auto& [weight, colour] : parts) {
    // Weights of zero or less are left out of the sum above as well, so the bands that are drawn
    // still fill the whole width.
    if (weight <= 0) continue;
    // Weights 1 and 3 give "0.00% 25.00%" and "25.00% 100.00%": one band ends where the next
    // begins, which makes the edge hard. Both ends come from the running sum and not from added
    // percentages, so rounding does not pile up and the last band ends at exactly 100.00%.
    const std::string from = fixed(100.0 * static_cast<double>(sum) / static_cast<double>(total), 2);
    sum += weight;
    const std::string to = fixed(100.0 * static_cast<double>(sum) / static_cast<double>(total), 2);
    out += "," + colour + " " + from + "% " + to + "%";
  }
  return out + ")";
}

// The classes over the gray scale, each as wide as its grays, in its colour.
void addLimitStrip(std::string& html, const std::vector<ClassView>& classes) {
  std::vector<std::pair<std::int64_t, std::string>> parts;
  std::string title = "upper limits:";
  for (const ClassView& c : classes) {
    // Grays 1 to 10 weigh 10 - 1 + 1 = 10. With the falling limits 25 and 10 the second class runs
    // from 26 to 10, which makes -15, and the clamp turns it into 0 so that it takes no room.
    parts.emplace_back(std::clamp<std::int64_t>(c.last - c.first + 1, 0, kLevels), colourOf(c.level));
    title += " " + std::to_string(c.last);
  }
  html += "<div class=\"strip\" style=\"" + bands(parts) + "\" title=\"" + title + "\"></div>";
}

// The pixels of every class, and those in none (gray 0) in light gray at the end.
void addShareBar(std::string& html, const std::vector<ClassView>& classes) {
  std::vector<std::pair<std::int64_t, std::string>> parts;
  std::int64_t classified = 0;
  std::string title = "shares %:";
  for (const ClassView& c : classes) {
    classified += c.pixels;
    parts.emplace_back(c.pixels, colourOf(c.level));
    // Percentages in the title are of the analysed image, while the bands are scaled to the sum of
    // their own weights. The two agree as long as the classes and the rest together make up
    // kPixelCount.
    title += " " + fixed(100.0 * static_cast<double>(c.pixels) / kPixelCount, 1);
  }
  // A row without classes gets no remainder, so its bar stays blank instead of claiming that all
  // pixels are in no class. When the classes already reach kPixelCount, there is no rest to add.
  if (classified < kPixelCount && !classes.empty()) {
    parts.emplace_back(kPixelCount - classified, kNoClassShade);
    title += "; no class " + fixed(100.0 * static_cast<double>(kPixelCount - classified) / kPixelCount, 1);
  }
  html += "<div class=\"bar\" style=\"" + bands(parts) + "\" title=\"" + title + "\"></div>";
}

// A thumbnail; past the first screenful its address waits in data-src for the
// page's script to set once the row comes near the view. An <img> with a source
// costs the browser even when loaded lazily: a thousand rows of them took a second
// more to open than the same rows without.
void addThumb(std::string& html, const std::string& file, const char* what, bool eager) {
  // The box is written even without a picture, and as its size is fixed in the style sheet, such a
  // row keeps the layout of the others.
  html += "<div class=\"thumb\">";
  if (!file.empty()) {
    // Encoding for the URL comes first and escaping for the attribute second. `what` is put in as
    // it stands, so callers must pass plain text without markup, as the literals in addRow are.
    html += std::string("<img ") + (eager ? "src" : "data-src") + "=\"" +
            escapeHtml(urlOf(std::string(kGalleryDir) + "/" + file)) + "\" alt=\"" + what +
            "\" decoding=\"async\">";
  }
  html += "</div>";
}

// The rows are a grid, not a table: a row off screen is then neither laid out nor
// painted (content-visibility), which a table's rows cannot skip, and a thousand
// rows open as quickly as a screenful.
constexpr char kStyleStart[] = R"css(
body{font:14px/1.35 system-ui,sans-serif;margin:16px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 4px}
p.note{margin:2px 0;color:#444}
#controls{margin:10px 0;display:flex;gap:18px;align-items:center;flex-wrap:wrap}
.row{display:grid;grid-template-columns:10px 44px 250px 52px 104px 104px 60px 186px 186px 150px minmax(200px,1fr);
 column-gap:8px;align-items:center;margin-bottom:4px;background:#f6f6f6;
 content-visibility:auto;contain-intrinsic-size:auto 104px}
.row[hidden]{display:none}
.row>div{min-width:0}
.head{background:#e8e8e8;content-visibility:visible;position:sticky;top:0;z-index:1}
.head button{font:inherit;font-weight:bold;border:0;background:none;padding:5px 0;cursor:pointer;text-align:left}
.head [aria-sort=ascending] button::after{content:" \25B2"}
.head [aria-sort=descending] button::after{content:" \25BC"}
.mark{align-self:stretch}
.row.failed{background:#fdecea}
.thumb{width:96px;height:96px;margin:4px 0;display:flex;align-items:center;justify-content:center;background:#fff}
.thumb img{width:96px;height:96px;object-fit:contain;image-rendering:pixelated}
.strip,.bar{width:180px;height:16px;border:1px solid #888;background-color:#fff}
.bar{height:12px}
.flag{display:inline-block;padding:1px 6px;margin:1px;border-radius:8px;background:#fff1c9;font-size:12px;white-space:nowrap}
.input,.msg{overflow-wrap:anywhere}
.aux{font-size:12px;color:#555}
.num{text-align:right}
)css";

// The class names failed, flagged and clean have to match the state words addRow writes into each
// row, or the mark at the left edge stays without colour.
std::string style() {
  return std::string(kStyleStart) + ".row.failed .mark{background:" + kFailedColour +
         "}\n.row.flagged .mark{background:" + kFlaggedColour +
         "}\n.row.clean .mark{background:" + kCleanColour + "}\n";
}

// Works from the data attributes addRow writes, read once into plain objects; the message text is
// fetched only on the first sort by it. A second click on the same header turns the order round,
// but ties still fall back to rising input order. Limits are compared place by place with -1 for a
// missing one, so "10 25" sorts before "10 25 40". Renaming an attribute in addRow or a key in
// kColumns needs the same change here.
constexpr char kScript[] = R"js(
(function () {
  'use strict';
  var list = document.getElementById('rows');
  var rows = Array.prototype.map.call(list.children, function (div) {
    var d = div.dataset;
    return {
      div: div, failed: d.status === 'error', order: +d.order, state: +d.state,
      input: d.input, status: d.status, pixels: +d.pixels, filled: +d.filled,
      classes: +d.classes, top: +d.top, nflags: +d.nflags, message: null,
      limits: d.limits === '' ? [] : d.limits.split(' ').map(Number),
      flags: d.flags === '' ? [] : d.flags.split(' ')
    };
  });
  var headers = document.querySelectorAll('#gallery .head [role=columnheader]');
  var key = 'order', ascending = true;
  function compare(a, b) {
    // Failed inputs stay first whatever the order asked for.
    if (a.failed !== b.failed) return a.failed ? -1 : 1;
    var x = a[key], y = b[key], c = 0;
    if (Array.isArray(x)) {
      for (var i = 0; c === 0 && i < Math.max(x.length, y.length); i++) {
        c = (i < x.length ? x[i] : -1) - (i < y.length ? y[i] : -1);
      }
    } else if (typeof x === 'string') {
      c = x < y ? -1 : x > y ? 1 : 0;
    } else {
      c = x - y;
    }
    if (!ascending) c = -c;
    return c !== 0 ? c : a.order - b.order;
  }
  function sortRows() {
    if (key === 'message' && rows.length && rows[0].message === null) {
      rows.forEach(function (r) { r.message = r.div.querySelector('.msg').textContent; });
    }
    rows.sort(compare);
    var fragment = document.createDocumentFragment();
    rows.forEach(function (r) { fragment.appendChild(r.div); });
    list.appendChild(fragment);
    Array.prototype.forEach.call(headers, function (h) {
      if (h.querySelector('button').dataset.key === key) {
        h.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      } else {
        h.removeAttribute('aria-sort');
      }
    });
  }
  var statusFilter = document.getElementById('status-filter');
  var flagFilter = document.getElementById('flag-filter');
  var shown = document.getElementById('shown');
  function filterRows() {
    var status = statusFilter.value, flag = flagFilter.value, count = 0;
    rows.forEach(function (r) {
      var visible = (status === '' || r.status === status) &&
          (flag === '' || (flag === 'none' ? !r.failed && r.nflags === 0 :
                           flag === 'any' ? r.nflags > 0 : r.flags.indexOf(flag) >= 0));
      if (r.div.hidden === visible) r.div.hidden = !visible;
      if (visible) count++;
    });
    shown.textContent = count + ' of ' + rows.length + ' shown';
  }
  Array.prototype.forEach.call(headers, function (h) {
    var button = h.querySelector('button');
    button.addEventListener('click', function () {
      ascending = key === button.dataset.key ? !ascending : true;
      key = button.dataset.key;
      sortRows();
    });
  });
  statusFilter.addEventListener('change', filterRows);
  flagFilter.addEventListener('change', filterRows);
  filterRows();
  // The thumbnails of a row are fetched once it comes within a few screens.
  function load(div) {
    Array.prototype.forEach.call(div.querySelectorAll('img[data-src]'), function (img) {
      img.src = img.dataset.src;
      img.removeAttribute('data-src');
    });
  }
  var waiting = rows.filter(function (r) { return r.div.querySelector('img[data-src]'); });
  if ('IntersectionObserver' in window) {
    var near = new IntersectionObserver(function (seen) {
      seen.forEach(function (e) {
        if (!e.isIntersecting) return;
        load(e.target);
        near.unobserve(e.target);
      });
    }, {rootMargin: '1000px 0px'});
    waiting.forEach(function (r) { near.observe(r.div); });
  } else {
    waiting.forEach(function (r) { load(r.div); });
  }
})();
)js";

// `key` must be the name of a property of the script's row objects, since a click sorts by it.
// `title` is the end of a phrase that begins with "Sort".
struct Column {
  const char* key;
  const char* label;
  const char* title;
};

// The order here has to follow the cells addRow writes and the widths in grid-template-columns. A
// new column needs a place in all three, and a value in the script's row objects to sort by.
constexpr Column kColumns[] = {
    {"state", "", "failed, flagged, then clean"},
    {"order", "#", "in input order"},
    {"input", "input", "by the input's path"},
    {"status", "status", "ok or error"},
    {"pixels", "image", "by the image's pixel count"},
    {"filled", "class map", "by the classes that hold pixels"},
    {"classes", "classes", "by the class count"},
    {"limits", "limits", "by the class limits, the lowest first"},
    {"top", "shares", "by the largest class's share"},
    {"nflags", "flags", "by the number of flags"},
    {"message", "message", "by the error or the warnings"},
};

void addRow(std::string& html, const GalleryEntry& entry, std::size_t order, bool eager) {
  const json& row = entry.row;
  const bool failed = stringAt(row, "status") != "ok";
  const std::vector<ClassView> classes = classesOf(row);
  // With both sides at most 2147483647, the product below stays under 2^62 and cannot overflow. A
  // missing side is -1 and makes the pixel count -1, which sorts before every real size in rising
  // order.
  const std::int64_t width = std::clamp<std::int64_t>(countAt(row, "width"), -1, INT32_MAX);
  const std::int64_t height = std::clamp<std::int64_t>(countAt(row, "height"), -1, INT32_MAX);
  const std::int64_t pixels = width >= 0 && height >= 0 ? width * height : -1;
  // `top` stays -1 for a row without classes, so that it sorts below a row whose largest class
  // holds 0 pixels.
  std::int64_t filled = 0, top = -1;
  for (const ClassView& c : classes) {
    filled += c.pixels > 0 ? 1 : 0;
    top = std::max(top, c.pixels);
  }
  std::string flagList;
  for (const std::string& f : entry.flags) flagList += (flagList.empty() ? "" : " ") + f;
  // Failure takes precedence over flags. The numbers for sorting below follow the same order: 0
  // for failed, 1 for flagged and 2 for clean.
  const char* state = failed ? "failed" : entry.flags.empty() ? "clean" : "flagged";
  const std::string input = stringAt(row, "input");
  const std::string message = stringAt(row, "message");
  std::string limitKey;
  // The list is built from the limits as classesOf brought them into range, so sorting agrees with
  // what the strip and its title show.
  for (const ClassView& c : classes) limitKey += (limitKey.empty() ? "" : " ") + std::to_string(c.last);

  html += "<div class=\"row ";
  html += state;
  // Only the input's path is free text here and needs escaping; the rest are numbers, fixed words
  // and flag names. A status other than "ok" is written as "error", the one value the script takes
  // for a failure.
  html += "\" role=\"row\" data-order=\"" + std::to_string(order) + "\" data-state=\"" +
          std::to_string(failed ? 0 : entry.flags.empty() ? 2 : 1) + "\" data-status=\"" +
          (failed ? "error" : "ok") + "\" data-input=\"" + escapeHtml(input) + "\" data-pixels=\"" +
          std::to_string(pixels) + "\" data-filled=\"" + std::to_string(failed ? -1 : filled) +
          "\" data-classes=\"" + std::to_string(countAt(row, "classes")) + "\" data-limits=\"" +
          limitKey + "\" data-top=\"" +
          (top < 0 ? std::string("-1") : fixed(static_cast<double>(top) / kPixelCount, 6)) +
          "\" data-nflags=\"" + std::to_string(entry.flags.size()) + "\" data-flags=\"" + flagList +
          "\">";
  html += "<div class=\"mark\" role=\"cell\"></div>";
  html += "<div class=\"num\" role=\"cell\">" + std::to_string(order) + "</div>";

  html += "<div class=\"input\" role=\"cell\">";
  // hasReport is set only after the folder has been checked, so `folder` is not empty when this
  // link is built.
  if (entry.hasReport) {
    html += "<a href=\"" + escapeHtml(urlOf(entry.folder + "/report.html")) + "\">" +
            escapeHtml(input) + "</a>";
  } else {
    html += escapeHtml(input);
  }
  if (!entry.folder.empty()) {
    html += "<br><a class=\"aux\" href=\"" + escapeHtml(urlOf(entry.folder + "/result.json")) +
            "\">result.json</a>";
  }
  html += "</div>";
  html += std::string("<div role=\"cell\">") + (failed ? "error" : "ok") + "</div>";

  html += "<div role=\"cell\">";
  // A failed row leaves out the content but keeps the cell. Without the empty cell the later ones
  // would slide into the wrong grid columns.
  if (!failed) addThumb(html, entry.imageThumb, "image", eager);
  // The size does not depend on success: a failed input shows it too when the summary records both
  // sides.
  if (width >= 0 && height >= 0) {
    html += "<span class=\"aux\">" + std::to_string(width) + " &#215; " + std::to_string(height) +
            "</span>";
  }
  html += "</div><div role=\"cell\">";
  if (!failed) addThumb(html, entry.classThumb, "class map", eager);
  html += "</div>";
  html += "<div class=\"num\" role=\"cell\">" +
          (failed ? std::string() : std::to_string(countAt(row, "classes"))) + "</div>";
  html += "<div role=\"cell\">";
  if (!failed) addLimitStrip(html, classes);
  html += "</div><div role=\"cell\">";
  if (!failed) addShareBar(html, classes);
  html += "</div><div role=\"cell\">";
  for (const std::string& f : entry.flags) html += "<span class=\"flag\">" + f + "</span>";
  if (!entry.flagsKnown) html += "<span class=\"aux\">not recorded</span>";
  // The message keeps this cell to itself apart from the gallery's own note, and the script sorts
  // by the text of both together.
  html += "</div><div class=\"msg\" role=\"cell\">" + escapeHtml(message);
  if (!entry.note.empty()) {
    html += (message.empty() ? "" : "<br>") + std::string("<span class=\"aux\">") +
            escapeHtml(entry.note) + "</span>";
  }
  html += "</div></div>\n";
}

// ---- the cache of thumbnails ------------------------------------------------------

std::map<std::string, std::string> loadThumbIndex(const std::string& path) {
  // Each kind of trouble with the index, be it missing, unreadable or not JSON, ends in an empty
  // map. That costs only time, as planThumbnails then has every thumbnail made again.
  std::map<std::string, std::string> keys;
  std::string text, ignored;
  if (!readWhole(path, text, ignored)) return keys;
  const json doc = json::parse(text, nullptr, false);
  const json* thumbs = member(doc, "thumbs");
  if (thumbs == nullptr || !thumbs->is_object()) return keys;
  for (const auto& [name, key] : thumbs->items()) {
    if (key.is_string()) keys[name] = key.get<std::string>();
  }
  return keys;
}

// Holds DIR/.gallery/.lock for the life of the object.
class GalleryLock {
 public:
  explicit GalleryLock(const std::string& path) {
    // The file is created if needed and its content does not matter, only the lock on it. A
    // symbolic link in its place is refused, so the open cannot create or lock a file elsewhere.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    // This waits without a time limit until another run on the same directory lets go. A signal
    // that interrupts the wait leads to another try; other errors give up and are kept for
    // error().
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~GalleryLock() {
    // Closing the descriptor releases the lock. The file itself stays: if it were deleted, a
    // waiting run could hold the old file while a newcomer locks a fresh one, and both would go
    // ahead.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would share the descriptor, and the first of the two to be destroyed would release the
  // lock under the other.
  GalleryLock(const GalleryLock&) = delete;
  GalleryLock& operator=(const GalleryLock&) = delete;
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The names of a directory (without "." and ".."); empty when it cannot be listed.
std::vector<std::string> entriesOf(const std::string& dir) {
  // Names come in whatever order the directory yields them. loadSummary sorts shards through its
  // maps, and the other callers treat each name by itself.
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

bool isRegularAt(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is not a regular file here. This keeps the
  // cleanups to plain files and a cached thumbnail from being a link.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

GallerySettings galleryOfRun(const Options& options) {
  GallerySettings settings;
  settings.dir = options.outDir;
  settings.jobs = options.jobs;
  settings.quiet = options.quiet;
  settings.maxPixels = options.maxPixels;
  return settings;
}

bool loadSummary(const std::string& dir, GallerySummary& summary, std::string& error) {
  // Rows and file names are appended below, so what an earlier call left in `summary` has to go
  // first.
  summary = GallerySummary{};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  // A merged summary takes precedence, and shard files beside it are not looked at. Reading both
  // would list inputs twice.
  if (isRegularFile(dir + "/summary.jsonl")) {
    summary.files.push_back("summary.jsonl");
    return readRows(dir, "summary.jsonl", summary.rows, error);
  }
  static const std::regex kShard(R"(summary-shard-([0-9]+)-of-([0-9]+)\.jsonl)");
  std::map<std::size_t, std::map<std::size_t, std::string>> byCount;  // N -> K -> name
  for (const std::string& name : entriesOf(dir)) {
    std::smatch m;
    // The pattern must match the whole name, so a temporary with something added before or after
    // does not pass for a shard.
    if (!std::regex_match(name, m, kShard) || !isRegularFile(dir + "/" + name)) continue;
    std::size_t k = 0, n = 0;
    const std::string ks = m[1], ns = m[2];
    // Digits alone do not make a usable number: one too large for size_t is reported by from_chars
    // as an error, and the name is skipped. So are shard 0 and a shard beyond its count, such as 5
    // of 4.
    if (std::from_chars(ks.data(), ks.data() + ks.size(), k).ec != std::errc() ||
        std::from_chars(ns.data(), ns.data() + ns.size(), n).ec != std::errc() || k == 0 || k > n) {
      continue;
    }
    // Numbers and not their spelling are the keys, so "01-of-2" and "1-of-2" would share a slot,
    // the one listed later taking it.
    byCount[n][k] = name;
  }
  if (byCount.empty()) {
    error = dir + " holds no summary.jsonl and no shard summaries: not an output directory of " +
            kTool;
    return false;
  }
  // Shards of 2 and shards of 4 split the inputs differently, so showing both could repeat some
  // inputs. The choice is left to the user, and the message lists the counts found.
  if (byCount.size() > 1) {
    std::string counts;
    for (const auto& [n, shards] : byCount) counts += (counts.empty() ? "" : ", ") + std::to_string(n);
    error = dir + " holds the summaries of shards of different counts (of " + counts +
            "): remove the stale ones, or merge one batch's into summary.jsonl";
    return false;
  }
  const auto& [count, shards] = *byCount.begin();
  std::string missing;
  // Counting up by number puts shard 10 after shard 2, which a sort by name would not, and so
  // fixes the input order of the page. A gap does not stop the run: what is there is shown, and
  // the missing numbers go into the note.
  for (std::size_t k = 1; k <= count; ++k) {
    const auto it = shards.find(k);
    if (it == shards.end()) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(k);
      continue;
    }
    summary.files.push_back(it->second);
    if (!readRows(dir, it->second, summary.rows, error)) return false;
  }
  if (!missing.empty()) {
    // The comma tells one from several: "2" gives "shard 2 of 4", and "2, 3" gives "shards 2, 3 of
    // 4".
    summary.note = "No summary yet of shard" + std::string(missing.find(',') != std::string::npos ? "s " : " ") +
                   missing + " of " + std::to_string(count) + ": their images are not shown.";
  }
  return true;
}

std::string galleryPage(const std::string& title, const GallerySummary& summary,
                        const std::vector<GalleryEntry>& entries) {
  std::size_t failed = 0, flagged = 0;
  std::map<std::string, std::size_t> perFlag;
  for (const GalleryEntry& e : entries) {
    if (stringAt(e.row, "status") != "ok") ++failed;
    if (!e.flags.empty()) ++flagged;
    for (const std::string& f : e.flags) ++perFlag[f];
  }
  std::string html;
  // A rough guess at the final size, which saves repeated copying as the string grows. A longer
  // page still works.
  html.reserve(4096 + entries.size() * 2048);
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>Gallery of " + escapeHtml(title) + "</title>\n<style>" + style() +
          "</style>\n</head>\n<body>\n";
  html += "<h1>Gallery of " + escapeHtml(title) + "</h1>\n";
  html += "<p class=\"note\">" + std::to_string(entries.size()) + " input" +
          (entries.size() == 1 ? "" : "s") + ": " + std::to_string(entries.size() - failed) +
          " analysed, " + std::to_string(failed) + " failed, " + std::to_string(flagged) +
          " flagged. From ";
  for (std::size_t i = 0; i < summary.files.size(); ++i) {
    html += (i == 0 ? "" : ", ") + escapeHtml(summary.files[i]);
  }
  html += ".</p>\n";
  if (!summary.note.empty()) html += "<p class=\"note\">" + escapeHtml(summary.note) + "</p>\n";

  html += "<div id=\"controls\">\n<label>Status <select id=\"status-filter\">"
          "<option value=\"\">all</option><option value=\"ok\">ok</option>"
          "<option value=\"error\">failed</option></select></label>\n"
          "<label>Flag <select id=\"flag-filter\"><option value=\"\">any or none</option>"
          "<option value=\"none\">no flag</option><option value=\"any\">some flag</option>";
  for (const char* f : kFlagNames) {
    // The options list every known flag, with 0 for those no entry carries, so the choice looks
    // the same from page to page.
    const auto it = perFlag.find(f);
    html += std::string("<option value=\"") + f + "\">" + f + " (" +
            std::to_string(it == perFlag.end() ? 0 : it->second) + ")</option>";
  }
  html += "</select></label>\n<span id=\"shown\">" + std::to_string(entries.size()) + " of " +
          std::to_string(entries.size()) + " shown</span>\n</div>\n";

  html += "<div id=\"gallery\" role=\"table\" aria-label=\"inputs\">\n"
          "<div class=\"row head\" role=\"row\">";
  for (const Column& c : kColumns) {
    // The mark on the order column has to agree with the key and direction the script starts with,
    // as the script sets these marks only after a sort.
    html += std::string("<div role=\"columnheader\"") +
            (std::strcmp(c.key, "order") == 0 ? " aria-sort=\"ascending\"" : "") +
            "><button type=\"button\" data-key=\"" + c.key + "\" title=\"Sort " + c.title + "\">" +
            c.label + "</button></div>";
  }
  html += "</div>\n<div id=\"rows\" role=\"rowgroup\">\n";
  // Failed inputs first, each group in input order.
  std::size_t placed = 0;
  for (const bool wantFailed : {true, false}) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if ((stringAt(entries[i].row, "status") != "ok") != wantFailed) continue;
      // The number is the input's place in the summary, not its place on the page: with only the
      // second of three failed, the rows read 2, 1, 3. `placed` counts places on the page, so the
      // pictures named at once are those at the top.
      addRow(html, entries[i], i + 1, placed < kEagerRows);
      ++placed;
    }
  }
  html += "</div>\n</div>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

namespace {

// Clears the temporaries of killed writers from DIR/.gallery once `lock` is held;
// false with the message printed when the lock could not be had.
bool prepareThumbDir(const std::string& thumbDir, const GalleryLock& lock) {
  if (lock.error() != 0) {
    std::fprintf(stderr, "%s: cannot lock %s/%s: %s\n", kTool, thumbDir.c_str(), kLockName,
                 errorText(lock.error()).c_str());
    return false;
  }
  // With the lock held, any other hidden file here is the temporary of a writer that
  // was killed.
  for (const std::string& name : entriesOf(thumbDir)) {
    // Links and directories are left alone, and so is the lock file. Unlinking that would let a
    // later run lock a new file of the same name while this one still works.
    if (name[0] == '.' && name != kLockName && isRegularAt(thumbDir + "/" + name)) {
      ::unlink((thumbDir + "/" + name).c_str());
    }
  }
  return true;
}

// An entry for every row of the summary, and a job for each that has thumbnails,
// marked with which of them the index says are already up to date.
void planThumbnails(const std::string& dir, const std::string& thumbDir,
                    const GallerySummary& summary, std::vector<GalleryEntry>& entries,
                    std::vector<ThumbJob>& jobs) {
  entries.reserve(summary.rows.size());
  const std::map<std::string, std::string> cached = loadThumbIndex(thumbDir + "/" + kThumbIndex);
  for (const json& row : summary.rows) {
    ThumbJob job;
    bool wants = false;
    // The entry is stored even when no job follows, so the page shows as many rows as the summary
    // has.
    entries.push_back(entryOf(dir, row, job, wants));
    if (!wants) continue;
    job.entry = entries.size() - 1;
    const GalleryEntry& e = entries.back();
    const auto fresh = [&](const std::string& name) {
      const auto it = cached.find(name);
      // Key and file must both be right: the index may name a thumbnail that has been deleted, and
      // a file may be left from an older manifest. The two thumbnails are judged apart, so when
      // one is missing only that one is made.
      return it != cached.end() && it->second == job.key && isRegularAt(thumbDir + "/" + name);
    };
    job.imageReady = fresh(e.folder + kImageSuffix);
    job.classReady = fresh(e.folder + kClassSuffix);
    job.makeImage = !job.imageReady;
    job.makeClasses = !job.classReady;
    jobs.push_back(std::move(job));
  }
}

// The thumbnails still to be made, on settings.jobs workers.
void makeAllThumbnails(std::vector<ThumbJob>& jobs, const std::vector<GalleryEntry>& entries,
                       const std::string& thumbDir, const GallerySettings& settings) {
  // libvips' per-thread state goes with the worker.
  pool::WorkerPool workers(jobs.size(), std::max(1u, settings.jobs), [&] {
    // The shared pointer lets the inner function be copied although it carries the ThreadRelease,
    // which is destroyed together with the last copy.
    return [&, thread = std::make_shared<ThreadRelease>()](std::size_t i) {
      // A task writes to its own job and thumbnail files and only reads the entries. Results must
      // stay in the job, as changing shared data from here would need a lock.
      ThumbJob& job = jobs[i];
      if (job.makeImage || job.makeClasses) {
        makeThumbnails(job, entries[job.entry], thumbDir, settings.maxPixels);
      }
    };
  });
  workers.wait(std::chrono::milliseconds(100), nullptr);
}

// Gives each entry the thumbnails it has and their notes, prints the errors of
// writing them, and returns the index to record; `written` turns false on an error.
json collectThumbnails(const std::vector<ThumbJob>& jobs, std::vector<GalleryEntry>& entries,
                       std::set<std::string>& kept, bool& written) {
  json index = json::object();
  for (const ThumbJob& job : jobs) {
    GalleryEntry& e = entries[job.entry];
    const std::string imageName = e.folder + kImageSuffix;
    const std::string className = e.folder + kClassSuffix;
    // A failed write does not end the loop: the entry goes without that thumbnail, and the others
    // are still recorded.
    if (!job.writeError.empty()) {
      std::fprintf(stderr, "%s: %s\n", kTool, job.writeError.c_str());
      written = false;
    }
    if (job.imageReady) {
      e.imageThumb = imageName;
      // Only thumbnails that are in place enter the index, whether new or reused. One that could
      // not be made has no key there and is tried again on the next run.
      index[imageName] = job.key;
      kept.insert(imageName);
    }
    if (job.classReady) {
      e.classThumb = className;
      index[className] = job.key;
      kept.insert(className);
    }
    for (const std::string* note : {&job.imageError, &job.classError}) {
      if (note->empty()) continue;
      // An entry with a job has no note from entryOf, so the separator stands only between the two
      // errors, as when both image and class map are missing.
      e.note += (e.note.empty() ? "" : "; ") + *note;
    }
  }
  return index;
}

// Writes `text` to `path` as a whole; false with the message printed when it fails.
bool replaceWhole(const std::string& path, const std::string& text) {
  if (const io::ReplaceOutcome outcome = io::replaceFile(path.c_str(), text); !outcome) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kTool, path.c_str(),
                 errorText(outcome.error).c_str());
    return false;
  }
  return true;
}

// Thumbnails of folders no longer in the summary go once the page no longer shows
// them.
void pruneThumbnails(const std::string& thumbDir, const std::set<std::string>& kept) {
  for (const std::string& name : entriesOf(thumbDir)) {
    // Hidden names, the index and files of other kinds are passed over. A thumbnail whose remaking
    // failed is not in `kept` either, so an outdated picture goes instead of lingering beside
    // newer results.
    if (name[0] != '.' && kept.count(name) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".png") == 0 && isRegularAt(thumbDir + "/" + name)) {
      ::unlink((thumbDir + "/" + name).c_str());
    }
  }
}

}  // namespace

bool writeGallery(const GallerySettings& settings) {
  const std::string& dir = settings.dir;
  GallerySummary summary;
  std::string error;
  if (!loadSummary(dir, summary, error)) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
    return false;
  }
  const std::string thumbDir = dir + "/" + kGalleryDir;
  // A directory left by an earlier run is the usual case and no error. If something else bears the
  // name, the lock file below cannot be opened and the run stops there.
  if (::mkdir(thumbDir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", kTool, thumbDir.c_str(),
                 errorText(errno).c_str());
    return false;
  }
  // Held by a local object, so each return below releases it. It has to come before the index is
  // read: two runs working from the same old index could otherwise delete or overwrite each
  // other's files.
  const GalleryLock lock(thumbDir + "/" + kLockName);
  if (!prepareThumbDir(thumbDir, lock)) return false;

  std::vector<GalleryEntry> entries;
  std::vector<ThumbJob> jobs;
  planThumbnails(dir, thumbDir, summary, entries, jobs);
  makeAllThumbnails(jobs, entries, thumbDir, settings);
  // Trouble with a thumbnail file or the index is remembered but does not stop the page, which is
  // of use without them. The caller still gets false in the end.
  bool written = true;
  std::set<std::string> kept = {kThumbIndex};
  const json index = collectThumbnails(jobs, entries, kept, written);
  if (!replaceWhole(thumbDir + "/" + kThumbIndex, json{{"thumbs", index}}.dump(1) + "\n")) {
    written = false;
  }

  const std::string page = dir + "/" + kGalleryPage;
  io::removeStaleTemporaries(dir.c_str(), {kGalleryPage});
  // When the page cannot be replaced, the function returns before the pruning, so the older page
  // keeps the thumbnails it refers to.
  if (!replaceWhole(page, galleryPage(dir, summary, entries))) return false;
  pruneThumbnails(thumbDir, kept);
  if (!settings.quiet) {
    std::fprintf(stderr, "%s: gallery of %zu input%s in %s\n", kTool, entries.size(),
                 entries.size() == 1 ? "" : "s", page.c_str());
  }
  return written;
}

void addGalleryOptions(CLI::App& app, GallerySettings& settings) {
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1. It
  // is set before parsing, so that a value given with -j replaces it.
  settings.jobs = std::max(1u, std::thread::hardware_concurrency());
  // The options hold references to the members of `settings`, which are filled when the command
  // line is parsed. `settings` therefore has to outlive the parsing of `app`.
  app.add_option("DIR", settings.dir, "An output directory of histseg-batch")->required();
  app.add_option("-j,--jobs", settings.jobs,
                 "Thumbnails made at once (default: the hardware's threads)")
      ->check(CLI::Range(1u, 4096u));
  app.add_flag("-q,--quiet", settings.quiet, "No closing line");
  // The default shown in the help is whatever maxPixels holds at this moment, so a caller who
  // wants another one must set it before this call.
  app.add_option("--max-pixels", settings.maxPixels,
                 "Make no thumbnail of an image with more pixels than this")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 52))
      ->capture_default_str();
}

}  // namespace histseg::batch
