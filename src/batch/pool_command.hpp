// `histseg-batch pool`: one set of class limits for a plate or a patient. Every
// input's histogram, as histseg-batch takes it for the analysis of that image (its
// 28 900 scaled counts, or the 170 x 170 grid's), is added into one sum, which is
// scaled to the 28 900 pixels of the analysis as an image's counts are and analysed
// as one image: OUT/pooled.json, a result.json of the sum, whose limits
// --limits-from applies to every image.
//
// A shard adds its own inputs and writes OUT/pool-shard-K-of-N.json (the sum, the
// number of images, the inputs and the settings); `pool --sums FILE...` adds those
// up. The sums are exact integers, so pooling the shards' sums equals pooling once.
// An input that fails is said as it fails, and then no pooled.json or sum is written:
// limits from some of the images only would pass for those of all.
#pragma once

#include <istream>

#include "batch/options.hpp"

namespace histseg::batch {

// Runs `histseg-batch pool` of `options` ("-" inputs read `in`). Returns 0 when the
// pooled result (or the shard's sum) was written, 1 when an input failed or it could
// not be written, 2 for no input or partial sums of other settings.
int runPool(const Options& options, std::istream& in);

}  // namespace histseg::batch
