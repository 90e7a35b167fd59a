/*
 * Turns the command line into Options in two stages. First each option is registered with CLI11,
 * bound either straight to a field of Options or, where the text needs more work, to a holding
 * struct that keeps it as typed. Once CLI11 has parsed the line, the resolve step converts the
 * held values, checks the rules that span several options, reads the limits and settles which
 * shard this run is. The validators call the same parsers as the resolve step, so a malformed
 * value is refused during parsing and the second parse can ignore its result. The resolve step
 * stops at its first failure and appends one message for it.
 */
#include "batch/options.hpp"

#include <charconv>
#include <stdexcept>
#include <cstdlib>
#include <map>
#include <thread>

#include <CLI/CLI.hpp>

#include "batch/limits.hpp"
#ifdef HISTSEG_BATCH_EXPORTS
#include "exports/exports.hpp"
#endif
#include "histseg/constants.hpp"
#include "histseg/histseg.hpp"

namespace histseg::batch {

namespace {

// Reads a whole string as an unsigned decimal. from_chars stops at the first character it can't
// use, so the end has to be compared as well: "12x" is refused, though `value` then already holds
// 12. A number too large for size_t comes back as an error code and is refused too. Callers use
// `value` only after true.
bool parseCount(const std::string& text, std::size_t& value) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Accepts a keyword or LO:HI and changes `window` only on success. "100:4000" splits at the first
// colon into 100 and 4000; "5:" fails on its empty half and "1:2:3" because "2:3" is no number.
bool parseWindow(const std::string& text, SampleWindow& window) {
  if (text == "auto") {
    window = SampleWindow{};
    return true;
  }
  if (text == "high-byte") {
    window = SampleWindow{SampleWindow::Kind::HighByte, 0, 0};
    return true;
  }
  if (text == "full") {
    window = SampleWindow{SampleWindow::Kind::Full, 0, 0};
    return true;
  }
  const std::size_t colon = text.find(':');
  std::size_t lo = 0, hi = 0;
  // The bounds are checked before the casts below: with lo < hi and hi at most 65535, both fit in
  // 32 bits without loss.
  if (colon == std::string::npos || !parseCount(text.substr(0, colon), lo) ||
      !parseCount(text.substr(colon + 1), hi) || lo >= hi || hi > 65535) {
    return false;
  }
  window = SampleWindow{SampleWindow::Kind::Fixed, static_cast<std::uint32_t>(lo),
                        static_cast<std::uint32_t>(hi)};
  return true;
}

// Pads k with zeros to the width of n, so that the names of one batch's shards sort in shard
// order: 3 of 12 gives "03-of-12". k must not have more digits than n, because the difference of
// the two sizes is unsigned and would wrap; k <= n, as the shard parsers ensure, is enough.
std::string shardTag(std::size_t k, std::size_t n) {
  std::string tag = std::to_string(k);
  const std::string count = std::to_string(n);
  tag.insert(0, count.size() - tag.size(), '0');
  return tag + "-of-" + count;
}

// Parses K/N into locals first, so `index` and `count` keep their old values when the text is
// refused. "3/4" gives index 3 and count 4; "0/4", "5/4" and "3/" are refused.
bool parseShard(const std::string& text, std::size_t& index, std::size_t& count) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::size_t k = 0, n = 0;
  if (!parseCount(text.substr(0, slash), k) || !parseCount(text.substr(slash + 1), n)) {
    return false;
  }
  if (n == 0 || k == 0 || k > n) return false;
  index = k;
  count = n;
  return true;
}

// Finds this task's shard from the variables of the known job schedulers, each reduced to an index
// counting from 0, and returns it counting from 1. `env` does the lookups, which lets a caller
// supply an environment of its own through `context`. `index` is written only on success, `error`
// only on failure.
bool shardFromEnvironment(std::size_t count, EnvLookup env, void* context, std::size_t& index,
                          std::string& error) {
  struct Source {
    const char* variable;
    const char* base;  // subtracted from it, when the scheduler numbers from elsewhere
  };
  static constexpr Source kSources[] = {
      {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN"},
      {"JOB_COMPLETION_INDEX", nullptr},
      {"AWS_BATCH_JOB_ARRAY_INDEX", nullptr},
  };
  // The index agreed on so far, with the variable it came from for the messages. The loop doesn't
  // stop at the first hit, so that a second scheduler's variable is compared with it.
  std::optional<std::size_t> found;
  std::string foundFrom;
  for (const Source& source : kSources) {
    const char* text = env(source.variable, context);
    // A variable set to the empty string counts as not set, so it neither fails the parse nor
    // hides another scheduler's index.
    if (text == nullptr || *text == '\0') continue;
    std::size_t value = 0, base = 0;
    if (!parseCount(text, value)) {
      error = std::string(source.variable) + " is not a task index: " + text;
      return false;
    }
    // Slurm arrays can start at any number, so the lowest task number is needed as well; guessing
    // 0 in its absence could give this task the wrong slice. For an array 5-8, task 7 has value 7
    // and base 5, hence index 2 from 0 and shard 3. The null test must come first, as parseCount
    // builds a std::string from the pointer. Refusing base > value keeps the subtraction below
    // from wrapping.
    if (source.base != nullptr) {
      const char* baseText = env(source.base, context);
      if (baseText == nullptr || !parseCount(baseText, base) || base > value) {
        error = std::string(source.variable) + " is set but " + source.base +
                " is not a task index at most " + text;
        return false;
      }
    }
    const std::size_t zeroBased = value - base;
    // Two schedulers' variables may both be present, as when one runs inside the other. Equal
    // indexes are accepted; different ones are refused, since either choice could repeat one slice
    // and leave out another.
    if (found && *found != zeroBased) {
      error = foundFrom + " and " + source.variable + " give different task indexes";
      return false;
    }
    found = zeroBased;
    foundFrom = source.variable;
  }
  if (!found) {
    error = "no job array index in the environment (SLURM_ARRAY_TASK_ID, "
            "JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX)";
    return false;
  }
  // An array with more tasks than shards ends here for the surplus tasks: with 4 shards, index 3
  // becomes shard 4 and index 4 is an error.
  if (*found >= count) {
    error = "task index " + std::to_string(*found) + " (from " + foundFrom +
            ", counting from 0) is not below the shard count " + std::to_string(count);
    return false;
  }
  index = *found + 1;
  return true;
}

namespace {

// The values of the command line that need more than CLI11's checks, kept as given
// until the whole line is parsed.
struct Given {
  std::string shard;
  // Optional, so that a given index of 0 differs from no index at all. The command line demands
  // both or neither.
  std::optional<std::size_t> shardIndex0, shardCount;
  // The texts with a default are shown in the help and pass through resolveOptions even when the
  // option is absent. Validators run on what the user gives, so each default has to be a value its
  // parser accepts.
  std::string fit = "squash";
  std::string histogram = "image";
  std::string window = "auto";
  std::string channel = "luma";
  std::string objectLevels;
  std::string exportFormats;
  // These four stay empty unless given and are handed on as optionals, which leaves the choice of
  // a default to the object code.
  std::optional<std::int32_t> minDistance;
  std::optional<std::int64_t> minArea;
  std::optional<double> splitHeight;
  std::optional<double> pixelSize;
  std::string limits = "analysis";
};

// Checks the form of --shard only; CLI11 takes an empty string as accepted and anything else as
// the error text. For auto/N just N can be checked here, as K is looked up in resolveShard.
CLI::Validator shardValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        std::size_t k = 0, n = 0;
        // rfind with position 0 can match only at the start, which makes it a prefix test; the 5
        // below is the length of "auto/".
        if (value.rfind("auto/", 0) == 0) {
          return parseCount(value.substr(5), n) && n > 0 ? std::string()
                                                          : "expected auto/N with N >= 1, got " + value;
        }
        return parseShard(value, k, n) ? std::string() : "expected K/N with 1 <= K <= N, got " + value;
      },
      "K/N");
}

CLI::Validator windowValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // The parsed window is thrown away: the option keeps its text, and resolveOptions parses
        // it again into Options.
        SampleWindow w;
        return parseWindow(value, w) ? std::string()
                                     : "expected auto, full, high-byte or LO:HI with "
                                       "0 <= LO < HI <= 65535, got " + value;
      },
      "WINDOW");
}

CLI::Validator channelValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        imageio::Channel c;
        std::string why;
        if (imageio::parseChannel(value, c, why)) return std::string();
        std::string names;
        // Every name is followed by a comma, the last one included, because the od: form closes
        // the list.
        for (const std::string_view n : imageio::kChannelNames) {
          names += std::string(n) + ", ";
        }
        return why + " (the channels: " + names + "od:R,G,B[;R,G,B[;R,G,B]])";
      },
      "CHANNEL");
}

// The inputs, the output, the workers and the shards.
void addRunOptions(CLI::App& app, Options& options, Given& given) {
  // hardware_concurrency may return 0 when the number isn't known; at least one worker is needed.
  // The value is stored before the option is bound, so it stands when -j is absent.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  options.jobs = hardware;
  app.add_option("INPUT", options.inputs, "Image files, directories, or - for standard input")
      ->required();
  app.add_option("-o,--output", options.outDir, "Output directory")
      ->capture_default_str();
  app.add_option("-j,--jobs", options.jobs,
                 "Images analysed at once (default: the hardware's " + std::to_string(hardware) +
                     " threads)")
      ->check(CLI::Range(1u, 4096u));
  app.add_flag("-r,--recursive", options.recursive, "Take the image files of subdirectories too");
  auto* shardOption =
      app.add_option("--shard", given.shard,
                     "K/N: only the K-th of N equal contiguous slices of the sorted input "
                     "list; K counts from 1 (1/N is the first slice, N/N the last). auto/N: "
                     "K from a job array's environment (Slurm, Kubernetes, AWS Batch)")
          ->check(shardValidator());
  // No range check here: whether the index is below the count can be told only when both are
  // known, in resolveShard.
  auto* indexOption =
      app.add_option("--shard-index", given.shardIndex0,
                     "I: the shard of this run counting from 0, with --shard-count")
          ->excludes(shardOption);
  auto* countOption = app.add_option("--shard-count", given.shardCount,
                                     "N: the number of shards, with --shard-index")
                          ->check(CLI::PositiveNumber)
                          ->excludes(shardOption);
  // Each of the two options requires the other, which is what allows resolveShard to dereference
  // shardCount after testing shardIndex0 alone.
  indexOption->needs(countOption);
  countOption->needs(indexOption);
}

// What is written besides each folder's analysis, and when.
void addOutputOptions(CLI::App& app, Options& options) {
  app.add_flag("--trace", options.trace,
               "Also write trace.txt, blood_cells.txt and blood_cells1.txt as histseg would");
  app.add_flag("--report", options.report, "Also write report.html");
  app.add_flag("--force", options.force, "Analyse every input again, even when up to date");
  app.add_flag("-q,--quiet", options.quiet, "No progress line and no closing tally");
  app.add_flag("--wait", options.wait,
               "When another histseg-batch is writing into the output directory, wait for "
               "it to finish instead of stopping");
  app.add_flag("--gallery", options.gallery,
               "After the run, write index.html: a page of every image of the output "
               "directory, with thumbnails, classes and flags");
}

// How an image file becomes the histogram analysed.
void addImageOptions(CLI::App& app, Options& options, Given& given) {
  app.add_option("--fit", given.fit,
                 "squash: the whole image (with --histogram grid, area-averaged to "
                 "170 x 170, the aspect ratio not kept); crop: its largest centred square")
      ->check(CLI::IsMember({"squash", "crop"}))
      ->capture_default_str();
  app.add_option("--histogram", given.histogram,
                 "image: the histogram of every pixel at the image's own size, scaled to the "
                 "28 900 pixels of the analysis; grid: of the image area-averaged to 170 x 170")
      ->check(CLI::IsMember({"image", "grid"}))
      ->capture_default_str();
  auto* maskOption = app.add_option("--mask", options.mask,
                                    "A mask for every input (of the same size): pixels where it "
                                    "is 0 are left out of the histogram and get level 0");
  // Excluding --mask leaves at most one source for an input's mask. That a mask doesn't go with
  // --histogram grid depends on another option's value and is checked in resolveOptions.
  app.add_option("--mask-suffix", options.maskSuffix,
                 "For a.png the mask aSUFFIX.png beside it, or aSUFFIX with another image "
                 "extension (.png first); none, or two of other extensions, is an error. Masks of "
                 "the inputs are no inputs")
      ->excludes(maskOption);
  app.add_option("--window", given.window,
                 "Samples wider than 8 bits: auto (the samples at 0.01 % and 99.99 % inside "
                 "the mask onto 1..255, those beyond clamp), full (the smallest and largest "
                 "sample onto 1..255), LO:HI (a fixed window, samples outside clamp) or "
                 "high-byte (v >> 8, at least 1)")
      ->check(windowValidator())
      ->capture_default_str();
  app.add_option("--channel", given.channel,
                 "What of a colour image is analysed: luma (the Rec. 601 gray), red, green, "
                 "blue, the density of a stain by colour deconvolution (hematoxylin, eosin, "
                 "dab, giemsa-blue, giemsa-eosin) or od:R,G,B[;R,G,B[;R,G,B]] (stain vectors "
                 "of your own, the first analysed); a stain's density takes --window as "
                 "16-bit samples do. Anything but luma refuses gray inputs (exit 2)")
      ->check(channelValidator())
      ->capture_default_str();
}

// Every option after --objects needs it, so CLI11 refuses them on their own instead of ignoring
// them. resolveObjects relies on this when it returns early without looking at the others.
void addObjectOptions(CLI::App& app, Options& options, Given& given) {
  auto* objectsOption = app.add_option(
      "--objects", given.objectLevels,
      "Count and measure the objects of the class map: the classes darker or brighter "
      "than the background (the class with the most pixels), auto (darker for a bright "
      "background, brighter for a dark one) or levels such as 25,50; writes objects.csv "
      "and labels.tif");
  app.add_flag("--join", options.objectOptions.join,
               "Touching regions of different chosen classes make one object")
      ->needs(objectsOption);
  app.add_flag("--split", options.objectOptions.split,
               "Separate touching objects by a watershed on the distance transform")
      ->needs(objectsOption);
  app.add_flag("--keep-holes", options.objectOptions.keepHoles,
               "Regions enclosed by an object stay holes in it instead of being part of it")
      ->needs(objectsOption);
  app.add_option("--split-height", given.splitHeight,
                 "Seeds of the split stand at least this many pixels above their saddle "
                 "(default: 0.15 of the equivalent radius of the median object)")
      ->needs(objectsOption);
  app.add_option("--min-distance", given.minDistance,
                 "Seeds of the split also more than this many pixels apart (default: no such "
                 "rule)")
      ->needs(objectsOption);
  app.add_option("--min-area", given.minArea,
                 "Drop objects of fewer pixels (default: a tenth of the typical object's "
                 "area, at least " + std::to_string(objects::kDefaultMinArea) + ")")
      ->needs(objectsOption);
  app.add_option("--tile", options.objectTile,
                 "Find the objects in tiles of this many pixels (default: tiles of 2048 for "
                 "images of more than 8192 x 8192 pixels)")
      ->check(CLI::Range(16, 1 << 20))
      ->needs(objectsOption);
  app.add_option("--tile-overlap", options.objectOverlap,
                 "The frame of each tile, in pixels: more than the largest object's box (default: "
                 "256)")
      ->check(CLI::Range(4, 1 << 20))
      ->needs(objectsOption);
  app.add_flag("--drop-border", options.objectOptions.dropBorder,
               "Drop objects touching the image border (they are always flagged)")
      ->needs(objectsOption);
  app.add_option("--pixel-size", given.pixelSize,
                 "The side of a pixel in micrometres (default: the one the file records, "
                 "if any): adds area_um2 and diameter_um")
      ->needs(objectsOption);
  app.add_option("--export", given.exportFormats,
                 "The objects also as geojson (objects.geojson), imagej (objects.roi.zip) "
                 "and ome-zarr (labels.ome.zarr), any of them separated by commas")
      ->needs(objectsOption);
}

// Given limits instead of each image's own, and the bound on an image's size.
void addLimitOptions(CLI::App& app, Options& options, Given& given) {
  auto* from = app.add_option(
      "--limits-from", options.limitsFrom,
      "Level every image by the class limits in FILE (a result.json, a pooled.json of "
      "'histseg-batch pool', or a text of gray limits) or by the LIST given itself, such as "
      "59,72,95 (when no file has that name); each image's own analysis still recorded");
  from->type_name("FILE|LIST");
  // A pool levels no image: its limits are for --limits-from.
  if (!options.pool) {
    app.add_option("--limits", given.limits,
                   "analysis: the limits of each image's analysis; refined: those limits "
                   "moved to where the fitted bells beside them stop explaining the histogram")
        ->check(CLI::IsMember({"analysis", "refined"}))
        ->excludes(from)
        ->capture_default_str();
  }
  app.add_option("--max-pixels", options.maxPixels,
                 "Refuse an image whose header declares more pixels than this where it is "
                 "held whole in memory (--objects); streamed images are taken at any size")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 52))
      ->capture_default_str();
  app.add_option("--level", options.level,
                 "The pyramid level of a TIFF or whole slide to analyse: 0 the full "
                 "resolution, 1 the next smaller, ...; an image without it is an error")
      ->check(CLI::Range(0, 64))
      ->capture_default_str();
}

// The shard of this run from --shard K/N, --shard auto/N or --shard-index/--shard-count.
bool resolveShard(const Given& given, Options& options, std::string& err) {
  if (given.shard.rfind("auto/", 0) == 0) {
    // The result can be ignored, as shardValidator has accepted this N as a number above 0.
    parseCount(given.shard.substr(5), options.shardCount);
    std::string why;
    const EnvLookup lookup = [](const char* name, void*) -> const char* { return std::getenv(name); };
    if (!shardFromEnvironment(options.shardCount, lookup, nullptr, options.shardIndex, why)) {
      err += "histseg-batch: --shard " + given.shard + ": " + why + "\n";
      return false;
    }
    options.sharded = true;
  } else if (!given.shard.empty()) {
    parseShard(given.shard, options.shardIndex, options.shardCount);
    options.sharded = true;
  } else if (given.shardIndex0) {
    if (*given.shardIndex0 >= *given.shardCount) {
      err += "histseg-batch: --shard-index " + std::to_string(*given.shardIndex0) +
             " must be below --shard-count " + std::to_string(*given.shardCount) +
             " (it counts from 0)\n";
      return false;
    }
    // From counting at 0 to counting at 1: --shard-index 2 --shard-count 4 is the same shard as
    // --shard 3/4.
    options.shardIndex = *given.shardIndex0 + 1;
    options.shardCount = *given.shardCount;
    options.sharded = true;
  }
  return true;
}

// Moves the object options into Options and has them checked. In a build without objects, asking
// for them is an error rather than a run that silently lacks objects.csv; neither `options` nor
// the rest of `given` is used there, hence the attributes.
bool resolveObjects([[maybe_unused]] const Given& given, [[maybe_unused]] Options& options,
                    std::string& err) {
  if (given.objectLevels.empty()) return true;
#ifndef HISTSEG_BATCH_OBJECTS
  err += "histseg-batch: --objects: this build has no objects (OpenCV's imgproc, Debian "
         "package libopencv-imgproc-dev, was not found)\n";
  return false;
#else
  // A std::invalid_argument from any step in this block, whether a parser or a check here, becomes
  // one message in `err`. Options may be partly filled by then, so they must not be used after
  // false.
  try {
    options.objects = true;
    objects::parseChoice(given.objectLevels, options.objectOptions);
    options.objectOptions.minDistance = given.minDistance;
    options.objectOptions.minArea = given.minArea;
    options.objectOptions.splitHeight = given.splitHeight;
    options.objectOptions.pixelSize = given.pixelSize;
    // Class levels are multiples of kClassStep, so another number could match no pixel of the
    // class map. With a step of 25, level 50 passes while 60 leaves 10 and is refused.
    for (const std::int32_t level : options.objectOptions.levels) {
      if (level % kClassStep != 0) {
        throw std::invalid_argument("--objects: " + std::to_string(level) +
                                    " is no class level (25, 50, 75, ...)");
      }
    }
    // Comes after the four values are copied in, so that the check sees the options as they will
    // be used.
    objects::checkOptions(options.objectOptions);
    if (!given.exportFormats.empty()) {
#ifdef HISTSEG_BATCH_EXPORTS
      options.exports = exports::parseFormats(given.exportFormats);
#else
      throw std::invalid_argument("--export: this build has no exports (zstd, Debian package "
                                  "libzstd-dev, or libzip, libzip-dev, was not found)");
#endif
    }
  } catch (const std::invalid_argument& e) {
    err += std::string("histseg-batch: ") + e.what() + "\n";
    return false;
  }
  return true;
#endif
}

// Everything checked once the whole line is parsed; false with the message in `err`.
bool resolveOptions(const Given& given, Options& options, std::string& err) {
  if (!resolveShard(given, options, err)) return false;
  options.fit = imageio::fitFromName(given.fit).value_or(Fit::Squash);
  options.histogram =
      given.histogram == "grid" ? Options::HistogramOf::Grid : Options::HistogramOf::Image;
  parseWindow(given.window, options.window);
  std::string unused;  // checked by its validator
  imageio::parseChannel(given.channel, options.channel, unused);
  if (!resolveObjects(given, options, err)) return false;
  options.refined = given.limits == "refined";
  // The limits are read now, before any image is analysed, so an unreadable file or list ends the
  // run at the start. --limits excludes --limits-from, so `refined` can't be set together with
  // limits read here.
  if (!options.limitsFrom.empty()) {
    std::string why;
    if (!readLimits(options.limitsFrom, options.limits, why, &options.limitsListed)) {
      err += "histseg-batch: --limits-from: " + why + "\n";
      return false;
    }
  }
  if (options.histogram == Options::HistogramOf::Grid &&
      (!options.mask.empty() || !options.maskSuffix.empty())) {
    err += "histseg-batch: a mask needs the histogram of the image (--histogram image): the "
           "grid's cells mix pixels inside and outside it\n";
    return false;
  }
  // Output paths are built as outDir + "/" + name, so an empty directory would place them at the
  // root of the file system.
  if (options.outDir.empty()) {
    err += "histseg-batch: the output directory (-o) must not be empty\n";
    return false;
  }
  return true;
}

}  // namespace

// Holds Given behind a pointer, which keeps this file's private struct out of the class's
// declaration.
struct OptionTable::Values {
  Given given;
};

// CLI11 keeps references to the variables bound here and writes to them during parsing. The values
// are therefore on the heap, where their address stays fixed, and both this table and `options`
// must outlive the parse.
OptionTable::OptionTable(CLI::App& app, Options& options)
    : values_(std::make_unique<Values>()), options_(options) {
  Given& given = values_->given;
  addRunOptions(app, options, given);
  addOutputOptions(app, options);
  addImageOptions(app, options, given);
  addObjectOptions(app, options, given);
  addLimitOptions(app, options, given);
}

// Defined here, where Values is a complete type, because unique_ptr needs that to delete it.
OptionTable::~OptionTable() = default;

// To be called once the app has parsed the command line; before that it would see only the
// defaults.
bool OptionTable::resolve(std::string& err) { return resolveOptions(values_->given, options_, err); }

}  // namespace histseg::batch
