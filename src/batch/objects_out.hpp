// What the batch writes of the objects beyond each folder's objects.csv and
// labels.tif: the formats of --export in each folder, and one objects.csv for the
// whole batch at the output directory's top.
#pragma once

#include <string>
#include <vector>

#include "batch/options.hpp"
#include "batch/output_folder.hpp"
#include "batch/summary.hpp"
#include "objects/objects.hpp"

namespace histseg::batch {

inline constexpr char kBatchObjectsCsv[] = "objects.csv";

#ifdef HISTSEG_BATCH_EXPORTS
// The formats of --export (exports::Format bits) in `folder`, from the objects found
// on the folder's image, their objects.csv text and the gray image at the labels'
// size; each file is recorded in the folder's manifest. Throws std::runtime_error
// with a message when a file cannot be written.
void writeObjectExports(TempFolder& folder, const objects::Objects& found, const std::string& csv,
                        const std::uint8_t* gray, unsigned formats);
#endif

// The objects.csv of the whole batch: the objects.csv of each row's folder (rows in
// input order; failed rows and folders without one add nothing), every record with
// the row's input first. `header` is the header when no folder has a table. The
// columns are the union of the tables' (an image with a pixel size has two more),
// each where the tables put it; a record's cells of columns its table lacks are
// empty. The folders are under `outDir` unless absolute. False with `error` set when
// a table cannot be read or is malformed.
bool batchObjectsCsv(const std::string& outDir, const std::vector<SummaryRow>& rows,
                     const std::string& header, std::string& text, std::string& error);

// The name of the batch's objects.csv for this run: objects.csv, or
// objects-shard-K-of-N.csv for a shard.
std::string batchObjectsName(const Options& options);

// Writes batchObjectsCsv to `outDir/name` in one step; false with the reason said on
// standard error.
bool writeBatchObjects(const std::string& outDir, const std::string& name,
                       const std::vector<SummaryRow>& rows, const std::string& header);

}  // namespace histseg::batch
