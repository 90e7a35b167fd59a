#include "report/run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "histseg/constants.hpp"
#include "report/analysis.hpp"
#include "report/classes.hpp"
#include "report/layout.hpp"
#include "report/options.hpp"
#include "report/pictures.hpp"
#include "report/png_writer.hpp"
#include "report/report_page.hpp"

namespace histseg::report {
namespace {

constexpr const char kTool[] = "histseg-report: ";

bool writeBytes(const std::filesystem::path& path, const char* data, std::size_t size,
                std::string& err) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(data, static_cast<std::streamsize>(size));
  if (file) file.close();
  if (!file) {
    err += kTool + std::string("cannot write ") + path.string() + "\n";
    return false;
  }
  return true;
}

bool encode(const Picture& picture, const char* what, std::vector<std::uint8_t>& png,
            std::string& err) {
  std::string reason;
  png = encodePng(picture, reason);
  if (png.empty()) {
    err += kTool + std::string("cannot encode the ") + what + ": " + reason + "\n";
    return false;
  }
  return true;
}

// The PNG name of one of the run's text images: the same stem, extension .png.
std::string pngName(const char* textName) {
  return std::filesystem::path(textName).replace_extension(".png").string();
}

}  // namespace

int runReport(int argc, const char* const* argv, const std::string& defaultDataDir,
              std::string& out, std::string& err) {
  const ParsedArguments parsed = parseArguments(argc, argv, defaultDataDir);
  if (!parsed.error.empty()) {
    err += kTool + parsed.error + "\nTry 'histseg-report --help'.\n";
    return 1;
  }
  const Options& options = parsed.options;
  if (options.help) {
    out += usage(defaultDataDir);
    return 0;
  }

  std::error_code ec;
  if (!std::filesystem::is_directory(options.dataDir, ec)) {
    err += kTool + std::string("not a directory: ") + options.dataDir + "\n";
    return 1;
  }
  const std::string input = options.dataDir + kInputFile;
  if (std::FILE* probe = std::fopen(input.c_str(), "r")) {
    std::fclose(probe);
  } else {
    err += kTool + std::string("cannot read ") + input + ": " + std::strerror(errno) + "\n";
    return 1;
  }

  const auto analysis = analyse(options.dataDir.c_str());
  for (const std::string& line : analysis->errorLines) err += line + "\n";
  if (!analysis->completed) {
    err += kTool + std::string("the analysis of ") + input + " did not complete\n";
    return 1;
  }

  const RunArrays& arrays = analysis->arrays;
  const ClassTable classes = classTable(arrays.Prags, arrays.matr_out);

  PageImages images;
  images.inputName = pngName(kInputFile);
  images.levelledName = pngName(kLevelledFile);
  images.width = kImageCols * kImageScale;
  images.height = kImageRows * kImageScale;
  std::vector<std::uint8_t> inputFile;
  std::vector<std::uint8_t> levelledFile;
  if (!encode(grayPicture(arrays.matrice, kImageScale), "input image", images.inputPng, err) ||
      !encode(classPicture(arrays.matr_out, kImageScale), "levelled image", images.levelledPng,
              err) ||
      !encode(grayPicture(arrays.matrice, 1), "input image", inputFile, err) ||
      !encode(classPicture(arrays.matr_out, 1), "levelled image", levelledFile, err)) {
    return 1;
  }

  const std::filesystem::path report(options.output);
  const std::filesystem::path dir = report.has_parent_path() ? report.parent_path() : ".";
  const std::string page = reportPage(*analysis, classes, images, options.dataDir);
  bool ok = writeBytes(dir / images.inputName, reinterpret_cast<const char*>(inputFile.data()),
                       inputFile.size(), err);
  ok = writeBytes(dir / images.levelledName, reinterpret_cast<const char*>(levelledFile.data()),
                  levelledFile.size(), err) &&
       ok;
  ok = writeBytes(report, page.data(), page.size(), err) && ok;
  if (!ok) return 1;

  out += "wrote " + report.string() + "\n";
  if (analysis->status != 0) {
    err += kTool + std::string("the analysis reported errors; they are listed in the report\n");
    return 1;
  }
  return 0;
}

}  // namespace histseg::report
