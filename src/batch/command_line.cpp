/*
 * Turns argv into a CommandLine through one CLI11 app whose root is a batch run and which has
 * three subcommands. Whether the line belongs to a subcommand is settled from its first word
 * before parsing, and that choice decides which names CLI11 may match and whether INPUT is
 * required. Merge and gallery values land straight in the caller's `line`; run and pool values
 * collect in local Options, and only the set in use is resolved and moved over. Help, version and
 * error texts are appended to the caller's strings, never printed here.
 */
#include "batch/command_line.hpp"

#include <array>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "histseg/histseg.hpp"
#include "imageio/library.hpp"

namespace histseg::batch {
namespace {

// Shared by the help of a run and of pool, each of which appends its own exit statuses.
constexpr char kInputText[] =
    "INPUT is an image file (PNG, JPEG, TIFF, WebP, PGM/PPM, or histseg's text format\n"
    "as .txt), a directory (its image files; with -r also those of its subdirectories),\n"
    "or - to read one such path a line from standard input.\n";

// These footers spell the exit statuses as digits, so a change to kUsageStatus has to be repeated
// in them.
constexpr char kRunFooter[] =
    "Exit status: 0 when every input was analysed, 1 when any failed (or the output\n"
    "directory is in use by another run), 2 for a bad command line or no input.\n"
    "The options of a subcommand: histseg-batch SUBCOMMAND --help.\n";

constexpr char kPoolFooter[] =
    "Exit status: 0 when the pooled result (or the shard's sum) was written, 1 when an\n"
    "input failed or it could not be written, 2 for a bad command line, no input, or\n"
    "partial sums of other settings.\n";

constexpr char kMergeFooter[] =
    "Exit status: 0 when both summaries were written, 1 when the parts were refused or\n"
    "could not be written (or OUT is in use by a run), 2 for a bad command line.\n";

constexpr char kGalleryFooter[] =
    "Exit status: 0 when the page was written, 1 when DIR is no output directory of\n"
    "histseg-batch or a file could not be written, 2 for a bad command line.\n";

std::string versionText() {
  return std::string("histseg-batch ") + histseg::version() + " (libvips " +
         imageio::vipsVersion() + ")";
}

// The tool's usage names both shapes of its line; CLI11's own would put the
// subcommand after the inputs, where it is read as one.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    // Only the root has no parent; a subcommand's usage keeps CLI11's own layout.
    if (app->get_parent() != nullptr) return CLI::Formatter::make_usage(app, std::move(name));
    return "Usage: " + name + " [OPTIONS] INPUT...\n       " + name +
           " SUBCOMMAND [OPTIONS] ...\n";
  }
};

// The app owns the subcommand: the pointer is good only as long as `app` lives.
CLI::App* addSubcommand(CLI::App& app, const char* name, const char* description,
                        const std::string& footer) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->footer(footer);
  return sub;
}

// The usage error, help or version text of a line CLI11 refused, and its exit status.
int parseFailure(const CLI::App& app, const CLI::ParseError& e, std::string& out,
                 std::string& err) {
  std::ostringstream outStream, errStream;
  // CLI11 checks what is required before what is unknown: `merge --bogus` alone would
  // say that DIR is required, when --bogus is what is wrong.
  const std::vector<std::string> unknown = app.remaining(true);
  const bool masked = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !unknown.empty();
  const int status = masked ? app.exit(CLI::ExtrasError(unknown), outStream, errStream)
                            : app.exit(e, outStream, errStream);
  out += outStream.str();
  err += errStream.str();
  // CLI11 has a different nonzero code for each kind of error; all become kUsageStatus, while help
  // and version keep 0.
  return status == 0 ? 0 : kUsageStatus;
}

// `message` brings its own newline; an empty one adds just the hint.
int usageError(const std::string& message, std::string& err) {
  err += message + kUsageHint + "\n";
  return kUsageStatus;
}

}  // namespace

std::optional<int> parseCommandLine(int argc, const char* const* argv, CommandLine& line,
                                    std::string& out, std::string& err) {
  CLI::App app{"Analyses many images as histseg analyses blood_cells.txt, each into a "
               "folder of the output directory, and writes summary.csv and summary.jsonl "
               "there.",
               "histseg-batch"};
  // Set before the subcommands are added, because CLI11 copies the formatter into each at its
  // creation.
  app.formatter(std::make_shared<UsageFormatter>());
  app.footer(std::string(kInputText) + kRunFooter);
  // Once one subcommand is matched, the name of another is a plain argument: in `merge gallery`,
  // gallery is a value for merge.
  app.require_subcommand(0, 1);
  app.failure_message([](const CLI::App* root, const CLI::Error& e) {
    std::string name = root->get_name();
    for (const CLI::App* sub : root->get_subcommands()) name += " " + sub->get_name();
    return name + ": " + e.what() + "\n" + kUsageHint + "\n";
  });
  Options run, pool;
  // Has to declare INPUT, which is looked up by name below; CLI11 throws when no such option
  // exists.
  OptionTable runTable(app, run);
  app.set_version_flag("--version", versionText());

  CLI::App* merge = addSubcommand(
      app, "merge",
      "Joins the summaries of shards, or of any output directories of histseg-batch, into "
      "one summary.csv and summary.jsonl in input order.",
      kMergeFooter);
  addMergeOptions(*merge, line.merge);
  CLI::App* gallery = addSubcommand(
      app, "gallery",
      "Writes DIR/index.html: a page of every input of a batch's output directory, with "
      "thumbnails, classes and flags, sortable and filterable, failed inputs first.",
      kGalleryFooter);
  addGalleryOptions(*gallery, line.gallery);
  CLI::App* poolCommand = addSubcommand(
      app, "pool",
      "Sums the histograms of many images, each as histseg-batch takes it, and analyses the "
      "sum as one image: OUT/pooled.json, whose limits --limits-from applies to every "
      "image. With --shard, writes the shard's partial sum instead "
      "(OUT/pool-shard-K-of-N.json), which pool --sums joins.",
      std::string(kInputText) + kPoolFooter);
  pool.pool = true;
  poolCommand->add_flag("--sums", pool.sums,
                        "The inputs are partial sums (pool-shard-K-of-N.json) of pool --shard "
                        "runs");
  OptionTable poolTable(*poolCommand, pool);

  const std::array<CLI::App*, 3> subcommands{merge, gallery, poolCommand};
  bool subcommandFirst = false;
  // `merge a b` selects merge, but in `a.png merge` or `-r merge` the word is an input. An input
  // file called merge that comes first can be given as ./merge.
  for (const CLI::App* sub : subcommands) subcommandFirst |= argc > 1 && sub->check_name(argv[1]);
  for (CLI::App* sub : subcommands) {
    // The root's flag is not seen after a subcommand's name, so `merge --version` needs one here.
    sub->set_version_flag("--version", versionText());
    sub->disabled(!subcommandFirst);
  }
  // The inputs of a run; a subcommand has its own.
  app.get_option("INPUT")->required(!subcommandFirst);
  // CLI11 reports --help and --version by throwing too, so going past this block means there is a
  // command to run.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    for (CLI::App* sub : subcommands) sub->disabled(false);  // the help names them all
    return parseFailure(app, e, out, err);
  }

  if (merge->parsed()) {
    line.command = CommandLine::Command::Merge;
  } else if (gallery->parsed()) {
    // An empty DIR, as from an unset variable in quotes, ends as a usage error before any command
    // is chosen.
    if (line.gallery.dir.empty()) {
      return usageError("histseg-batch gallery: DIR must not be empty\n", err);
    }
    line.command = CommandLine::Command::Gallery;
  } else {
    const bool pooled = poolCommand->parsed();
    // Runs before the move below, while `pool` and `run` still hold their parsed values. The table
    // not in use is left unresolved.
    if (!(pooled ? poolTable : runTable).resolve(err)) return usageError("", err);
    line.command = pooled ? CommandLine::Command::Pool : CommandLine::Command::Run;
    line.options = std::move(pooled ? pool : run);
  }
  // No value means run the command; a value of 0 means help or version text is in `out`, so
  // callers must test for presence, not for zero.
  return std::nullopt;
}

}  // namespace histseg::batch
