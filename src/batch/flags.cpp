#include "batch/flags.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "histseg/constants.hpp"

namespace histseg::batch {

using nlohmann::json;

namespace {

struct Evidence {
  bool dominant = false;
  bool peaked = false;
  bool poorFit = false;
  bool resampled = false;
  bool emptyField = false;
};

std::vector<std::string> listed(const Evidence& e) {
  std::vector<std::string> flags;
  if (e.dominant) flags.emplace_back(kFlagDominantClass);
  if (!e.peaked) flags.emplace_back(kFlagNoPeak);
  if (e.poorFit) flags.emplace_back(kFlagFitError);
  if (e.resampled) flags.emplace_back(kFlagResampled);
  if (e.emptyField) flags.emplace_back(kFlagEmptyField);
  return flags;
}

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

bool isEmptyField(const std::vector<std::int64_t>& pixels) {
  // In long double: a made-up count of the document may be near the 64-bit bound.
  long double total = 0;
  std::int64_t largest = 0;
  for (const std::int64_t p : pixels) {
    if (p <= 0) continue;
    total += static_cast<long double>(p);
    largest = std::max(largest, p);
  }
  return total > 0 && static_cast<long double>(largest) * 100 >= total * kEmptyFieldPercent;
}

bool isDominant(std::int64_t pixels) {
  // pixels * 10 > 28 900 * 9 without the product, which a made-up count could overflow.
  static_assert(std::int64_t{kPixelCount} * kDominantTenths % 10 == 0);
  return pixels > std::int64_t{kPixelCount} * kDominantTenths / 10;
}

bool isPoorFit(std::int64_t lower, std::int64_t upper, std::int64_t peakCount, double error) {
  if (!std::isfinite(error)) return true;
  const double levels = static_cast<double>(upper) - static_cast<double>(lower) + 1.0;
  if (levels <= 0.0 || peakCount <= 0) return false;
  const double bound = kFitErrorShare * static_cast<double>(peakCount);
  // Squared on both sides: no square root, the same comparison for error >= 0.
  return error / levels > bound * bound;
}

bool isLargeResampling(std::int64_t regionWidth, std::int64_t regionHeight) {
  const std::int64_t largest = std::int64_t{kImageCols} * kMaxDownFactor;
  for (const std::int64_t side : {regionWidth, regionHeight}) {
    if (side > largest || side < kMinRegionSide) return true;
  }
  return false;
}

std::vector<std::string> flagsOf(const Result& result, std::int64_t regionWidth,
                                 std::int64_t regionHeight, bool resampled,
                                 const std::vector<LevelClass>* applied) {
  Evidence e;
  for (const LevelClass& c : result.classes) e.dominant = e.dominant || isDominant(c.pixels);
  std::vector<std::int64_t> pixels;
  for (const LevelClass& c : applied != nullptr ? *applied : result.classes) {
    pixels.push_back(c.pixels);
  }
  e.emptyField = isEmptyField(pixels);
  for (const FitRecord& f : result.fits) {
    if (!f.peaked) continue;
    e.peaked = true;
    e.poorFit = e.poorFit || isPoorFit(f.lower, f.upper, f.peakCount, f.error);
  }
  e.resampled = resampled && isLargeResampling(regionWidth, regionHeight);
  return listed(e);
}

std::optional<std::vector<std::string>> flagsOfDocument(const json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto classes = document.find("classes");
  const auto fits = document.find("fits");
  if (classes == document.end() || !classes->is_array() || fits == document.end() ||
      !fits->is_array()) {
    return std::nullopt;
  }
  Evidence e;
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
    e.poorFit = e.poorFit || isPoorFit(integerAt(f, "lower", 0), integerAt(f, "upper", -1),
                                       integerAt(f, "peak_count", 0), value);
  }
  if (const auto source = document.find("source");
      source != document.end() && source->is_object()) {
    const auto resampled = source->find("resampled");
    const bool notResampled = resampled != source->end() && *resampled == false;
    if (const auto region = source->find("region");
        !notResampled && region != source->end() && region->is_object()) {
      e.resampled = isLargeResampling(integerAt(*region, "width", kImageCols),
                                      integerAt(*region, "height", kImageRows));
    }
  }
  std::vector<std::string> flags = listed(e);
  if (const auto source = document.find("source");
      source != document.end() && source->is_object() && source->contains("unclassified_pixels")) {
    addUnclassified(flags, static_cast<std::uint64_t>(
                               std::max<std::int64_t>(integerAt(*source, "unclassified_pixels", 0), 0)));
  } else {
    addUnclassified(flags, static_cast<std::uint64_t>(
                               std::max<std::int64_t>(integerAt(document, "unclassified", 0), 0)));
  }
  return flags;
}

void addUnclassified(std::vector<std::string>& flags, std::uint64_t pixels) {
  if (pixels > 0) flags.emplace_back(kFlagUnclassified);
}

}  // namespace histseg::batch
