/*
 * Rebuilds the list of flags from a parsed result document by refilling the evidence record that
 * the flag rules take. Class pixels feed the dominant and empty-field tests, peaked fits feed the
 * poor-fit test, and the source object feeds the resampling test and the unclassified count.
 * Figures are looked up through type checks with neutral fallbacks, so a damaged entry weakens the
 * evidence and leaves the rest usable.
 */
#include "batch/flags.hpp"

#include <algorithm>
#include <limits>

#include "histseg/constants.hpp"

namespace histseg::batch {

using nlohmann::json;

namespace {

// A whole number of the document, or `fallback`.
std::int64_t integerAt(const json& object, const char* key, std::int64_t fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return fallback;
  return it->get<std::int64_t>();
}

// The pixels of the classes of the document's applied limits, or of its own.
std::vector<std::int64_t> appliedPixels(const json& document, const json& classes) {
  const json* list = &classes;
  if (const auto source = document.find("source");
      source != document.end() && source->is_object()) {
    // The later key wins: when both objects carry a classes array, limits_from replaces
    // limits_refined. With neither, the document's own classes stay in use.
    for (const char* key : {"limits_refined", "limits_from"}) {
      const auto given = source->find(key);
      if (given == source->end() || !given->is_object()) continue;
      const auto c = given->find("classes");
      if (c != given->end() && c->is_array()) list = &*c;
    }
  }
  std::vector<std::int64_t> pixels;
  for (const json& c : *list) pixels.push_back(integerAt(c, "pixels", 0));
  return pixels;
}

}  // namespace

std::optional<std::vector<std::string>> flagsOfDocument(const json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto classes = document.find("classes");
  const auto fits = document.find("fits");
  if (classes == document.end() || !classes->is_array() || fits == document.end() ||
      !fits->is_array()) {
    return std::nullopt;
  }
  FlagEvidence e;
  for (const json& c : *classes) e.dominant = e.dominant || isDominant(integerAt(c, "pixels", 0));
  e.emptyField = isEmptyField(appliedPixels(document, *classes));
  for (const json& f : *fits) {
    const auto peaked = f.is_object() ? f.find("peaked") : f.end();
    if (!f.is_object() || peaked == f.end() || *peaked != true) continue;
    e.peaked = true;
    // resultToJson writes a float that is not finite as null.
    const auto error = f.find("error");
    const double value = error != f.end() && error->is_number()
                             ? error->get<double>()
                             : std::numeric_limits<double>::infinity();
    // With both limits missing, the fallbacks give the range 0 to -1, which holds no gray.
    e.poorFit = e.poorFit || isPoorFit(integerAt(f, "lower", 0), integerAt(f, "upper", -1),
                                       integerAt(f, "peak_count", 0), value);
  }
  if (const auto source = document.find("source");
      source != document.end() && source->is_object()) {
    const auto resampled = source->find("resampled");
    const bool notResampled = resampled != source->end() && *resampled == false;
    if (const auto region = source->find("region");
        !notResampled && region != source->end() && region->is_object()) {
      // Each side falls back on its own: a region with only a width of 1000 is tested as 1000 by
      // kImageRows.
      e.resampled = isLargeResampling(integerAt(*region, "width", kImageCols),
                                      integerAt(*region, "height", kImageRows));
    }
  }
  std::vector<std::string> flags = listedFlags(e);
  if (const auto source = document.find("source");
      source != document.end() && source->is_object() && source->contains("unclassified_pixels")) {
    // The presence of the entry decides the branch: one that is not a whole number counts as 0
    // here, and the document's own figure is not consulted. A negative count is raised to 0 before
    // the cast, which would turn -1 into 18446744073709551615.
    addUnclassified(flags, static_cast<std::uint64_t>(
                               std::max<std::int64_t>(integerAt(*source, "unclassified_pixels", 0), 0)));
  } else {
    addUnclassified(flags, static_cast<std::uint64_t>(
                               std::max<std::int64_t>(integerAt(document, "unclassified", 0), 0)));
  }
  return flags;
}

}  // namespace histseg::batch
