#include "batch/steps.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/flags.hpp"
#include "histseg/constants.hpp"

namespace histseg::batch::step {

SummaryRow analysedRow(const Job& job, const Analysed& a, const Result& result) {
  const std::vector<LevelClass>* applied = a.applied.limits ? &a.applied.classes : nullptr;
  SummaryRow row = okRow(job.input, job.folder, a.width, a.height, result,
                         a.figures ? &*a.figures : nullptr, applied);
  row.channel = a.channel.empty() ? std::optional<std::string>() : a.channel;
  // histseg takes a text that ends early without a word (its cells left 0); a batch
  // of many files says it, so that an empty or cut file does not pass unseen.
  if (a.text && result.read.stored < kPixelCount) {
    addRowMessage(row, job.input + ": " + std::to_string(result.read.stored) + " values for the " +
                           std::to_string(kPixelCount) + " pixels of the image; the other " +
                           std::to_string(kPixelCount - result.read.stored) + " are 0");
  }
  // empty_field is read from the classes result.json holds: the applied limits' own.
  row.flags = flagsOf(result, a.source["region"]["width"].get<std::int64_t>(),
                      a.source["region"]["height"].get<std::int64_t>(),
                      a.source["resampled"].get<bool>(), applied);
  addUnclassified(*row.flags, a.figures
                                  ? a.figures->unclassified
                                  : static_cast<std::uint64_t>(std::max(result.unclassified, 0L)));
  return row;
}

}  // namespace histseg::batch::step
