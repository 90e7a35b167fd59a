// The summary of a batch: one row per input, kept as a JSON object (a line of
// summary.jsonl, and what a finished folder records for later runs) and written as
// a CSV record of summary.csv.
//
// Row keys: "input" (the path as listed), "status" ("ok" or "error"), "folder" (the
// output folder's name, null for an error), "width" and "height" (the image's own
// size, null when unknown), "classes" (count, null for an error), "limits" (the
// upper gray limit of every class), "levels" (their levels), "pixels" (pixels of the
// 170 x 170 analysed image in every class), "shares" (the same as fractions of its
// 28 900 pixels), "widths" (the fitted width b of every peaked interval, in fit
// order), "message" (the error, or the run's warnings joined by "; ", or ""),
// "messages" (every warning line) and "flags" (the names of flags.hpp that hold, in
// its order; empty for an error).
//
// CSV columns: input,status,width,height,classes,limits,message,folder,levels,pixels,
// shares,widths,flags (flags came last, so the earlier columns kept their places),
// lists joined by ";", shares with four decimals, an empty field for
// null; RFC 4180 quoting, records ending in "\n". Paths and messages are escaped
// as byte_text.hpp says, the same in both files, so that bytes that are not UTF-8
// can be recovered and a row matched to its folder.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "histseg/result.hpp"

namespace histseg::batch {

nlohmann::json okRow(const std::string& input, const std::string& folder, int width, int height,
                     const Result& result);

nlohmann::json errorRow(const std::string& input, std::optional<int> width,
                        std::optional<int> height, const std::string& message);

// The header record of summary.csv.
std::string csvHeader();

// The CSV record of a row.
std::string csvRow(const nlohmann::json& row);

// One line of summary.jsonl.
std::string jsonLine(const nlohmann::json& row);

}  // namespace histseg::batch
