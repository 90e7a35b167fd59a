// The flags of main/flags.hpp read back from a folder's result.json, for the gallery
// of folders made by earlier runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/flags.hpp"

namespace histseg::batch {

// The same flags from a folder's result.json document ("classes", "fits",
// "source"."region" and "source"."resampled"; for empty_field the classes of
// "source"."limits_refined" or "source"."limits_from" when it has them; for the
// unclassified flag "source"."unclassified_pixels" or else "unclassified"): no value
// when the document has no "classes" and "fits" arrays. A class or fit whose figures
// are missing or of another type counts as no evidence for its flag, as does a
// missing region (a text input: 170 x 170) or "resampled": false (a document without
// "resampled" is taken by its region alone). Never throws.
std::optional<std::vector<std::string>> flagsOfDocument(const nlohmann::json& document);

}  // namespace histseg::batch
