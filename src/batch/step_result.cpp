/*
 * Writes the files that hold one image's analysis: its histograms, result.json and, with a trace
 * asked for, the trace and its texts. The JSON document starts from the result and is then
 * extended with the input, the source, the objects and two values taken from the summary row, so
 * the row must be filled in before these files are written. Everything goes out through the
 * caller's TempFolder.
 */
#include "batch/steps.hpp"

#include <optional>
#include <vector>

#include "batch/byte_text.hpp"
#include "json/result_json.hpp"

namespace histseg::batch::step {

using nlohmann::json;

std::string dumpJson(const json& doc) {
  // Bytes that are not UTF-8 become the replacement character here; the library's default handler
  // would throw instead.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// result.json: the analysis, the input and its source, and the limits applied in
// place of the analysis's own with their classes.
json resultDocument(const Job& job, const Options& options, const Analysed& a,
                    const Result& result, const json& objectsDoc, const SummaryRow& row) {
  json doc = histseg::json::resultToJson(result);
  doc["input"] = escapeBytes(job.input);
  doc["source"] = a.source;
  if (!objectsDoc.is_null()) doc["objects"] = objectsDoc;
  doc["source"]["flags"] = *row.flags;
  // Both levels of the optional must hold a value, as they do in the row of an analysed input; in
  // an error row the inner one is empty.
  doc["source"]["unclassified_share"] = **row.unclassified;
  const std::optional<std::vector<int>>& given = a.applied.limits;
  if (!given) return doc;
  json classes = json::array();
  for (const LevelClass& c : a.applied.classes) {
    classes.push_back({{"first_gray", c.firstGray}, {"last_gray", c.lastGray},
                       {"level", c.level}, {"pixels", c.pixels}});
  }
  // Refined limits are recorded as applied; others with the path they came from, which is null
  // when the limits were listed.
  if (options.refined) {
    doc["source"]["limits_refined"] = {{"limits", *given},
                                       {"classes", classes}};
  } else {
    doc["source"]["limits_from"] = {{"path", options.limitsListed
                                                 ? json(nullptr)
                                                 : json(escapeBytes(options.limitsFrom))},
                                    {"limits", options.limits},
                                    {"classes", classes}};
  }
  return doc;
}

}  // namespace

void writeResultFiles(TempFolder& folder, const Job& job, const Options& options,
                      const Analysed& a, const Result& result, const json& objectsDoc,
                      const SummaryRow& row) {
  folder.write(kRawHistFile, histogramText(result.raw));
  folder.write(kSmoothHistFile, histogramText(result.smoothed));
  folder.write(kOutHistFile, histogramText(Histogram{}));
  folder.write(kResultJson, dumpJson(resultDocument(job, options, a, result, objectsDoc, row)));
  if (options.trace) {
    folder.write(kTraceFile, a.trace);
    // Only an analysed 170 x 170 image has histseg's input and levelled text.
    if (!a.fromCounts) {
      folder.write(kInputFile, a.text ? a.inputText : imageText(result.image));
      folder.write(kLevelledFile, levelledText(result.levelled));
    }
  }
}

}  // namespace histseg::batch::step
