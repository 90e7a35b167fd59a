/*
 * Turns the command line into options or a single error message, and holds the tool's version and
 * help texts. CLI11 sorts the arguments into flags and lists; the checks for repeated and empty
 * names follow, and the paths are built only when these pass. Help and version requests are merely
 * recorded for the caller to act on.
 */
#include "report/options.hpp"

#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "histseg/histseg.hpp"

namespace histseg::report {
namespace {

constexpr std::string_view kReportName = "report.html";

// `dir` must not be empty, since back() needs a character to read; this holds for the default
// directory too, which is not checked.
std::string withSeparator(std::string dir) {
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

ParsedArguments parseArguments(int argc, const char* const* argv,
                               const std::string& defaultDataDir) {
  ParsedArguments parsed;
  Options& options = parsed.options;
  // Lists rather than single strings, so that a repeated name is kept and can be counted below.
  std::vector<std::string> dirs;
  std::vector<std::string> outputs;
  // The help is this tool's own text (usage()), so CLI11's flag is replaced.
  CLI::App app{"", "histseg-report"};
  // Left in place, the built-in flag would throw on -h, and the catch below would turn the request
  // for help into an error.
  app.set_help_flag();
  app.add_flag("-h,--help", options.help);
  app.add_flag("--version", options.version);
  // One file name an occurrence, so that "-o a DIR" leaves DIR to the directory.
  app.add_option("-o,--output", outputs)->allow_extra_args(false);
  app.add_option("DATA_DIR", dirs);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    parsed.error = e.what();
    return parsed;
  }
  if (outputs.size() > 1) {
    parsed.error = "the report file is given more than once";
  } else if (!outputs.empty() && outputs[0].empty()) {
    parsed.error = "the report file name is empty";
  } else if (dirs.size() > 1) {
    parsed.error = "only one data directory may be given";
  } else if (!dirs.empty() && dirs[0].empty()) {
    parsed.error = "the data directory name is empty";
  }
  if (!parsed.error.empty()) return parsed;

  options.dataDir = withSeparator(dirs.empty() ? defaultDataDir : dirs[0]);
  // Needs the separator added on the line above: "data" gives "data/report.html". A name from -o
  // is taken as given and not placed in the data directory.
  options.output = outputs.empty() ? options.dataDir + std::string(kReportName) : outputs[0];
  return parsed;
}

std::string versionText() { return std::string("histseg-report ") + histseg::version() + "\n"; }

// The default report name is written out in the text, so a change of kReportName must be repeated
// here.
std::string usage(const std::string& defaultDataDir) {
  return "Usage: histseg-report [DATA_DIR] [-o FILE]\n"
         "\n"
         "Runs the histogram segmentation of DATA_DIR/blood_cells.txt, the same analysis\n"
         "as histseg but without its trace and pauses, and writes a self-contained HTML\n"
         "report: the input and levelled images, the histogram plot with its intervals,\n"
         "marks, bells and class limits, and tables of the marks, fits, widenings,\n"
         "classes and warnings. The page needs no network and loads nothing else.\n"
         "\n"
         "  DATA_DIR              directory of blood_cells.txt\n"
         "                        (default: " +
         defaultDataDir +
         ")\n"
         "  -o, --output FILE     the report to write (default: DATA_DIR/report.html)\n"
         "  -h, --help            show this help and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "Beside the report it writes blood_cells.png (the input image) and\n"
         "blood_cells1.png (the levelled image in the class colours), one pixel per\n"
         "image cell. Like histseg, the run also rewrites out.csv, out1.csv, out2.csv\n"
         "and blood_cells1.txt in DATA_DIR, with the content histseg writes.\n"
         "\n"
         "Exit status: 0 on success; 1 on an input that cannot be read, a file that\n"
         "cannot be written, or an error reported by the analysis (the report is still\n"
         "written then, and lists the error); 2 on a bad command line.\n";
}

}  // namespace histseg::report
