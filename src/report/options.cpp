#include "report/options.hpp"

#include <string_view>

namespace histseg::report {
namespace {

constexpr std::string_view kReportName = "report.html";

std::string withSeparator(std::string dir) {
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

ParsedArguments parseArguments(int argc, const char* const* argv,
                               const std::string& defaultDataDir) {
  ParsedArguments parsed;
  bool haveDir = false;
  bool haveOutput = false;
  bool optionsEnded = false;
  std::string dir;
  std::string output;

  const auto setOutput = [&](std::string_view value) {
    if (haveOutput) {
      parsed.error = "the report file is given more than once";
    } else if (value.empty()) {
      parsed.error = "the report file name is empty";
    } else {
      output = value;
      haveOutput = true;
    }
  };

  for (int i = 1; i < argc && parsed.error.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      parsed.options.help = true;
    } else if (!optionsEnded && (arg == "-o" || arg == "--output")) {
      if (i + 1 >= argc) {
        parsed.error = "option " + std::string(arg) + " needs a file name";
      } else {
        setOutput(argv[++i]);
      }
    } else if (!optionsEnded && arg.starts_with("--output=")) {
      setOutput(arg.substr(std::string_view("--output=").size()));
    } else if (!optionsEnded && arg.starts_with("-o")) {
      setOutput(arg.substr(std::string_view("-o").size()));
    } else if (!optionsEnded && arg.starts_with("-") && arg.size() > 1) {
      parsed.error = "unknown option " + std::string(arg);
    } else if (haveDir) {
      parsed.error = "only one data directory may be given";
    } else if (arg.empty()) {
      parsed.error = "the data directory name is empty";
    } else {
      dir = arg;
      haveDir = true;
    }
  }
  if (!parsed.error.empty()) return parsed;

  parsed.options.dataDir = withSeparator(haveDir ? dir : defaultDataDir);
  parsed.options.output = haveOutput ? output : parsed.options.dataDir + std::string(kReportName);
  return parsed;
}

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
         "\n"
         "Beside the report it writes blood_cells.png (the input image) and\n"
         "blood_cells1.png (the levelled image in the class colours), one pixel per\n"
         "image cell. Like histseg, the run also rewrites out.csv, out1.csv, out2.csv\n"
         "and blood_cells1.txt in DATA_DIR, with the content histseg writes.\n"
         "\n"
         "Exit status: 0 on success; 1 on a bad command line, an input that cannot be\n"
         "read, a file that cannot be written, or an error reported by the analysis (the\n"
         "report is still written then, and lists the error).\n";
}

}  // namespace histseg::report
