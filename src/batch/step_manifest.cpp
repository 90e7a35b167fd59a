#include "batch/steps.hpp"

#include <sys/resource.h>

#include <cmath>
#include <string>

#include "batch/byte_text.hpp"
#include "imageio/text_input.hpp"

namespace histseg::batch {

using nlohmann::json;
using namespace imageio;

std::uint64_t peakRssBytes() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts kilobytes
}

json objectSettings(const Options& options) {
  if (!options.objects) return nullptr;
  const objects::Options& o = options.objectOptions;
  json settings = {{"levels", o.levels},
          {"side", o.levels.empty() ? json(objects::sideName(o.side)) : json(nullptr)},
          {"join", o.join},
          {"split", o.split},
          {"keep_holes", o.keepHoles},
          {"split_height", o.splitHeight ? json(*o.splitHeight) : json(nullptr)},
          {"min_distance", o.minDistance ? json(*o.minDistance) : json(nullptr)},
          {"min_area", o.minArea ? json(*o.minArea) : json(nullptr)},
          {"drop_border", o.dropBorder},
          {"pixel_size", o.pixelSize ? json(*o.pixelSize) : json(nullptr)}};
  // Only with --export, so that folders made without it stay up to date.
  if (options.exports != 0) settings["export"] = options.exports;
  return settings;
}

json folderSettings(const Options& options) {
  std::string mask = "none";
  if (!options.mask.empty()) mask = "file:" + escapeBytes(options.mask);
  if (!options.maskSuffix.empty()) mask = "suffix:" + escapeBytes(options.maskSuffix);
  const SampleWindow& w = options.window;
  json settings = {{"fit", fitName(options.fit)},
          {"trace", options.trace},
          {"report", options.report},
          {"histogram", options.histogram == Options::HistogramOf::Grid ? "grid" : "image"},
          {"window", w.kind == SampleWindow::Kind::Auto   ? std::string("auto")
                     : w.kind == SampleWindow::Kind::Full ? std::string("full")
                                                          : step::windowText(w)},
          {"mask", mask},
          {"limits", options.refined        ? json("refined")
                     : options.limits.empty() ? json(nullptr)
                                              : json(options.limits)},
          {"objects", objectSettings(options)}};
  // Only for another channel than luma, so that folders made before it stay up to date.
  if (options.channel.kind != Channel::Kind::Luma) settings["channel"] = options.channel.name;
  // Only with --level, so that folders made without it stay up to date.
  if (options.level != 0) settings["level"] = options.level;
  return settings;
}

namespace step {

bool freshnessOf(const Job& job, const Options& options, Freshness& f, std::string& error) {
  if (!stampOf(job.input, f.stamp, error)) return false;
  f.settings = folderSettings(options);
  // A folder is made from its mask too: a changed mask redoes it.
  f.maskStamp = nullptr;
  const std::string maskFile = isTextImage(job.input) ? "" : maskPath(job, options);
  if (!maskFile.empty()) {
    InputStamp m;
    if (!stampOf(maskFile, m, error)) {
      error = "mask: " + maskFile + ": " + error;
      return false;
    }
    f.maskStamp = {{"size", m.size}, {"mtime_ns", m.mtimeNs}};
  }
  return true;
}

bool upToDate(const std::string& target, const json& manifest,
              const std::optional<SummaryRow>& row, const Job& job, const Options& options,
              const Freshness& f) {
  return !options.force && row && manifest.value("mask_stamp", json()) == f.maskStamp &&
         isUpToDate(target, manifest, job.input, f.stamp, f.settings) &&
         // a row without these is of an older version (its 16-bit window too)
         row->flags && row->unclassified;
}

void writeManifestOf(TempFolder& folder, const Job& job, const Freshness& f,
                     const SummaryRow& row, Clock::time_point started) {
  json record = makeManifest(job.input, f.stamp, f.settings, folder.files(), toJson(row));
  if (!f.maskStamp.is_null()) record["mask_stamp"] = f.maskStamp;
  // For sizing a scheduler's request: this image's time, and the process's peak
  // memory so far (the batch's own, not this image's alone, with several workers).
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  record["timing"] = {{"wall_seconds", std::round(seconds * 1000) / 1000},
                      {"peak_rss_bytes", peakRssBytes()}};
  folder.write(kManifestName, dumpJson(record));
}

}  // namespace step
}  // namespace histseg::batch
