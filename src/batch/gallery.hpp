// The gallery of an output directory: DIR/index.html, one self-contained page with a
// row per input of the batch (thumbnails of the image and of its class map, the
// class count, the limits as a strip of the class colours, the shares per class as a
// bar, the flags, the message, a link to the report), sortable and filterable by a
// plain script in the page, failed inputs first.
//
// The page is made from the summary of the directory: summary.jsonl, or when there
// is none the shard summaries summary-shard-K-of-N.jsonl (all of one N, in K order),
// and from each row's folder (its manifest, levelled.png or levelled.tif, and result.json for rows
// written before flags were recorded). The thumbnails are PNG files in DIR/.gallery/
// (a name no result folder can have, so the folders stay exactly as their manifests
// list them): <folder>.image.png (the image in gray, as analysed, longest side at
// most kThumbSide pixels) and <folder>.classes.png (the levelled image, nearest
// neighbour, in the report's class colours). DIR/.gallery/thumbs.json records what
// each thumbnail was made from, so a later gallery remakes only the thumbnails of
// folders that changed. Every file is replaced whole (through a temporary and a
// rename); writers of one directory's gallery take DIR/.gallery/.lock in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch/options.hpp"

namespace histseg::batch {

inline constexpr char kGalleryPage[] = "index.html";
inline constexpr char kGalleryDir[] = ".gallery";
inline constexpr int kThumbSide = 96;

// The marker at the start of a row, by its state; none is a class colour, so that
// the rows can be told apart on a picture of the page.
inline constexpr char kFailedColour[] = "#c62828";
inline constexpr char kFlaggedColour[] = "#f9a825";
inline constexpr char kCleanColour[] = "#2e7d32";

// How to write a gallery.
struct GallerySettings {
  std::string dir;  // the output directory
  unsigned jobs = 1;  // thumbnails made at once
  bool quiet = false;  // no closing line
  std::uint64_t maxPixels = std::uint64_t{1} << 31;  // as --max-pixels, for re-read inputs
};

// The settings of the gallery that --gallery writes after the run of `options`.
GallerySettings galleryOfRun(const Options& options);

// The rows of a directory's summary, in input order.
struct GallerySummary {
  std::vector<nlohmann::json> rows;
  std::vector<std::string> files;  // the summary files read, by name
  std::string note;                // what the page should say about them ("" for none)
};

// Reads the summary of `dir` as said above. False with `error` set when `dir` holds
// no summary (it is no output directory of histseg-batch), when its shard
// summaries are of different shard counts, or when a file cannot be read or holds a
// line that is not a summary row (an object with "input" and "status" strings).
bool loadSummary(const std::string& dir, GallerySummary& summary, std::string& error);

// One row of the page, as found in the directory.
struct GalleryEntry {
  nlohmann::json row;             // the summary row
  std::string folder;             // the row's folder when it is one of the batch's, else ""
  bool hasReport = false;         // the folder holds report.html
  bool flagsKnown = false;        // false: neither the row nor result.json gave them
  std::vector<std::string> flags;
  std::string imageThumb;         // file names relative to the directory, "" for none
  std::string classThumb;
  std::string note;               // why something is missing ("" for nothing)
};

// The page for `entries` (in input order), titled after `title`. A pure function of
// its arguments: no time, no absolute path. Every text taken from the rows is
// escaped; every link is relative (percent-encoded), nothing is fetched from a
// network.
std::string galleryPage(const std::string& title, const GallerySummary& summary,
                        const std::vector<GalleryEntry>& entries);

// Writes the gallery of settings.dir; errors go to standard error, named after the
// file they concern, and the closing line unless quiet. True when index.html was
// written (an input that can no longer be read only lacks its thumbnail).
bool writeGallery(const GallerySettings& settings);

// The options of `histseg-batch gallery [-j N] [-q] [--max-pixels N] DIR` on `app`,
// bound to `settings` (whose jobs become the hardware's thread count).
void addGalleryOptions(CLI::App& app, GallerySettings& settings);

}  // namespace histseg::batch
