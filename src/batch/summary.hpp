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
// its objects and their median area), "flags" (the names of flags.hpp that hold,
// in its order; empty for an error) and "unclassified" (the share of the pixels
// counted that are in no class, null for an error).
//
// CSV columns: input,status,width,height,classes,limits,message,folder,levels,pixels,
// shares,widths,mask_pixels,window,object_levels,object_counts,median_areas,flags,
// unclassified (columns added at the end, the earlier ones in their places), lists joined by ";", shares with four decimals, an empty
// field for null; RFC 4180 quoting, records ending in "\n". Paths and messages are escaped
// as byte_text.hpp says, the same in both files, so that bytes that are not UTF-8
// can be recovered and a row matched to its folder.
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

// The row of an analysed input; "pixels" and "shares" are the image's own when
// `figures` are given, else those of the 170 x 170 grid the analysis saw.
// With `classes`, those are the row's classes (--limits-from) instead of the result's.
nlohmann::json okRow(const std::string& input, const std::string& folder, int width, int height,
                     const Result& result, const ImageFigures* figures = nullptr,
                     const std::vector<LevelClass>* classes = nullptr);

// Adds `message` to the row's messages (after the analysis's own), escaped as they are.
void addRowMessage(nlohmann::json& row, const std::string& message);

nlohmann::json errorRow(const std::string& input, std::optional<int> width,
                        std::optional<int> height, const std::string& message);

// The header record of summary.csv.
std::string csvHeader();

// The CSV record of a row.
std::string csvRow(const nlohmann::json& row);

// One line of summary.jsonl.
std::string jsonLine(const nlohmann::json& row);

// The whole texts of summary.csv (header first) and summary.jsonl for `rows`, in order.
struct SummaryTexts {
  std::string csv;
  std::string jsonl;
};
SummaryTexts summaryTexts(const std::vector<nlohmann::json>& rows);

}  // namespace histseg::batch
