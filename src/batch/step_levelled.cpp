#include "batch/steps.hpp"

#include <cstdint>

#include "histseg/constants.hpp"
#include "imageio/pictures.hpp"

namespace histseg::batch::step {

using nlohmann::json;
using namespace imageio;

// Every pixel of an image file is levelled by the class limits applied, from memory
// or streamed from the file again.
void writeLevelled(TempFolder& folder, const Analysed& a, const Result& result) {
  const LevelTable& levels = a.applied.levels;
  if (a.text) {
    Image levelled = result.levelled;
    if (a.applied.limits) {
      for (std::size_t y = 0; y < levelled.size(); ++y) {
        for (std::size_t x = 0; x < levelled[y].size(); ++x) {
          const std::int32_t g = result.image[y][x];
          levelled[y][x] = g >= 0 && g < kLevels ? levels[static_cast<std::size_t>(g)] : 0;
        }
      }
    }
    folder.write(kLevelledPng, levelledGridPng(levelled, levels));
    return;
  }
  if (static_cast<std::uint64_t>(a.width) * static_cast<std::uint64_t>(a.height) >
      kTiledLevelledPixels) {
    a.image.writeLevelledTiff(levels, folder.file(kLevelledTif));
    folder.recordFile(kLevelledTif);
    return;
  }
  a.image.writeLevelledPng(levels, folder.file(kLevelledPng));
  folder.recordFile(kLevelledPng);
}

}  // namespace histseg::batch::step
