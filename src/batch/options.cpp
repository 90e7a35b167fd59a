#include "batch/options.hpp"

#include <charconv>
#include <map>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "histseg/histseg.hpp"

namespace histseg::batch {

namespace {

bool parseCount(const std::string& text, std::size_t& value) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string versionText() {
  return std::string("histseg-batch ") + histseg::version() + " (libvips " +
         vips_version_string() + ")";
}

}  // namespace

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

std::optional<int> parseOptions(int argc, const char* const* argv, Options& options,
                                std::string& out, std::string& err) {
  CLI::App app{
      "Analyses many images as histseg analyses blood_cells.txt, each into a folder of "
      "the output directory, and writes summary.csv and summary.jsonl there.",
      "histseg-batch"};
  app.footer(
      "INPUT is an image file (PNG, JPEG, TIFF, WebP, PGM/PPM, or histseg's text format\n"
      "as .txt), a directory (its image files; with -r also those of its subdirectories),\n"
      "or - to read one such path a line from standard input.\n"
      "Exit status: 0 when every input was analysed, 1 when any failed (or the output\n"
      "directory is in use by another run), 2 for a bad command line or no input.\n"
      "histseg-batch gallery DIR writes the page of an existing output directory (see\n"
      "histseg-batch gallery --help).\n");
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("histseg-batch: ") + e.what() + "\nRun with --help for more information.\n";
  });

  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  options.jobs = hardware;
  std::string shard;
  std::string fit = "squash";

  app.add_option("INPUT", options.inputs, "Image files, directories, or - for standard input")
      ->required();
  app.add_option("-o,--output", options.outDir, "Output directory")
      ->capture_default_str();
  app.add_option("-j,--jobs", options.jobs,
                 "Images analysed at once (default: the hardware's " + std::to_string(hardware) +
                     " threads)")
      ->check(CLI::Range(1u, 4096u));
  app.add_flag("-r,--recursive", options.recursive, "Take the image files of subdirectories too");
  app.add_option("--shard", shard,
                 "K/N: only the K-th of N equal contiguous slices of the sorted input list; "
                 "K counts from 1 (1/N is the first slice, N/N the last)")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            std::size_t k = 0, n = 0;
            return parseShard(value, k, n) ? std::string()
                                           : "expected K/N with 1 <= K <= N, got " + value;
          },
          "K/N"));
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
  app.add_option("--fit", fit,
                 "squash: the whole image resampled to 170 x 170; crop: its largest "
                 "centred square")
      ->check(CLI::IsMember({"squash", "crop"}))
      ->capture_default_str();
  app.add_option("--max-pixels", options.maxPixels,
                 "Refuse an image whose header declares more pixels than this")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 52))
      ->capture_default_str();
  app.set_version_flag("--version", versionText());

  std::ostringstream outStream, errStream;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, outStream, errStream);
    out += outStream.str();
    err += errStream.str();
    return status == 0 ? 0 : kUsageStatus;
  }
  if (!shard.empty()) {
    parseShard(shard, options.shardIndex, options.shardCount);
    options.sharded = true;
  }
  options.fit = fit == "crop" ? Fit::Crop : Fit::Squash;
  if (options.outDir.empty()) {
    err += "histseg-batch: the output directory (-o) must not be empty\n";
    return kUsageStatus;
  }
  return std::nullopt;
}

}  // namespace histseg::batch
