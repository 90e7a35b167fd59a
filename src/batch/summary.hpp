// The summary of a batch: one row per input, kept as a JSON object (a line of
// summary.jsonl, and what a finished folder records for later runs) and written as
// a CSV record of summary.csv.
//
// Row keys: "input" (the path as listed), "status" ("ok" or "error"), "folder" (the
// output folder's name, null for an error), "width" and "height" (the image's own
// size, null when unknown), "classes" (count, null for an error), "limits" (the
// upper gray limit of every class), "levels" (their levels), "pixels" (the pixels of
// the image in every class, inside the mask; of the 170 x 170 grid with the grid's
// histogram), "shares" (the same as fractions of the pixels counted), "widths" (the
// fitted width b of every peaked interval, in fit order), "message" (the error, or
// the run's warnings joined by "; ", or ""), "messages" (every warning line),
// "mask_pixels" (the pixels inside the mask, null without one), "window" ("LO:HI" or
// "high-byte" for samples wider than 8 bits, null for 8-bit ones and errors), with
// --objects "object_levels", "object_counts" and "median_areas" (per chosen class:
// its objects and their median area) and "objects" (all found), "flags" (the names of
// flags.hpp that hold, in its order; empty for an error) and "unclassified" (the share
// of the pixels counted that are in no class, null for an error), "channel" (what
// of a colour image was analysed, --channel's name; null for a gray image, a text
// and an error).
//
// CSV columns: input,status,width,height,classes,limits,message,folder,levels,pixels,
// shares,widths,mask_pixels,window,object_levels,object_counts,median_areas,flags,
// unclassified,channel (columns added at the end, the earlier ones in their places), lists
// joined by ";", shares with four decimals, an empty field for null; RFC 4180 quoting,
// records ending in "\n". Paths and messages are escaped as byte_text.hpp says, the
// same in both files, so that bytes that are not UTF-8 can be recovered and a row
// matched to its folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "histseg/result.hpp"

namespace histseg::batch {

// What an analysis counted of the image itself, when its histogram was taken at the
// image's own size: the pixels of each class there, how many were counted (inside
// the mask), the mask's pixels and the window of samples wider than 8 bits.
struct ImageFigures {
  std::vector<std::uint64_t> classPixels;  // one per class of the result
  std::uint64_t counted = 0;
  std::optional<std::uint64_t> maskPixels;  // none without a mask
  std::string window;                        // "LO:HI" or "high-byte"; "" for 8 bits
  std::uint64_t unclassified = 0;            // of `counted`, in no class (gray 0)
};

// A key a later version of the tool added to the rows: absent from the rows of the
// versions before it, and written again as read, absent, null or a value.
template <class T>
using Added = std::optional<T>;

// The figures of --objects: per level asked for or found, ascending, its objects
// and their median area (none for a level without objects), and the objects in all;
// how their classes were chosen ("darker", "brighter" or "levels") and the objects
// dropped for their area, as specks of a speck class and at the border.
struct ObjectCounts {
  std::vector<std::int64_t> levels;
  std::vector<std::int64_t> counts;
  std::vector<std::optional<double>> medianAreas;
  std::uint64_t total = 0;
  Added<std::string> choice;
  Added<std::uint64_t> droppedSmall, droppedSpecks, droppedBorder;

  bool operator==(const ObjectCounts&) const = default;
};

// One row of the summary, the keys above as members; nullopt stands for null.
// `others` keeps the keys this version does not know, written back as they were read.
struct SummaryRow {
  std::string input;   // escaped
  std::string status;  // "ok" or "error"
  std::optional<std::string> folder;
  std::optional<std::int64_t> width, height;
  std::optional<std::uint64_t> classes;
  std::vector<std::int64_t> limits, levels;
  std::vector<std::uint64_t> pixels;
  std::vector<double> shares;
  std::vector<std::int64_t> widths;
  std::string message;  // escaped
  std::vector<std::string> messages;
  Added<std::optional<std::uint64_t>> maskPixels;
  Added<std::optional<std::string>> window;
  Added<std::vector<std::string>> flags;
  Added<std::optional<double>> unclassified;
  Added<std::optional<std::string>> channel;
  std::optional<ObjectCounts> objects;  // all four keys or none
  nlohmann::json others = nlohmann::json::object();

  bool operator==(const SummaryRow&) const = default;
};

// The row as a JSON object: a line of summary.jsonl, the row of a manifest.
nlohmann::json toJson(const SummaryRow& row);

// The row of a JSON object, or nullopt when it is not a summary row: not an object,
// a key every version writes missing, or a value of the wrong type.
std::optional<SummaryRow> fromJson(const nlohmann::json& value);

// The row of an analysed input; "pixels" and "shares" are the image's own when
// `figures` are given, else those of the 170 x 170 grid the analysis saw.
// With `classes`, those are the row's classes (--limits-from) instead of the result's.
SummaryRow okRow(const std::string& input, const std::string& folder, int width, int height,
                 const Result& result, const ImageFigures* figures = nullptr,
                 const std::vector<LevelClass>* classes = nullptr);

// Adds `message` to the row's messages (after the analysis's own), escaped as they are.
void addRowMessage(SummaryRow& row, const std::string& message);

SummaryRow errorRow(const std::string& input, std::optional<int> width,
                    std::optional<int> height, const std::string& message);

// The header record of summary.csv.
std::string csvHeader();

// The CSV record of a row.
std::string csvRow(const SummaryRow& row);

// One line of summary.jsonl.
std::string jsonLine(const SummaryRow& row);

// The whole texts of summary.csv (header first) and summary.jsonl for `rows`, in order.
struct SummaryTexts {
  std::string csv;
  std::string jsonl;
};
SummaryTexts summaryTexts(const std::vector<SummaryRow>& rows);

}  // namespace histseg::batch
