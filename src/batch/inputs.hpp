// The input list of a batch: the command line's files and directories (and the paths
// read from standard input for "-"), expanded, sorted and cut into shards, and the
// output folder of every input.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace histseg::batch {

// Whether a directory entry is taken as an image, by its extension (any case):
// .png .jpg .jpeg .jpe .tif .tiff .webp .pgm .ppm .pnm .pbm .txt, and the whole
// slides' .svs .ndpi .mrxs .scn .vms .vmu .bif .svslide.
bool hasImageExtension(const std::string& path);


struct ExpandOptions {
  bool recursive = false;
  // A directory never scanned (the output folder); st_dev 0 and st_ino 0: none.
  dev_t skipDevice = 0;
  ino_t skipInode = 0;
};

// Expands the inputs: a directory gives its candidates, every entry with an image
// extension that is not a directory (FIFOs, broken links and link loops included,
// so that each fails with its own message); with `recursive` those of its
// subdirectories too, links to directories not followed. Entries whose names start
// with "." and the skipped directory are left out. A directory that cannot be listed
// is kept as an input, so that it fails with the system's reason under its own path.
// Anything else is taken as a file, even when it does not exist (its failure is
// reported when it is read). "-" reads one path a line from `in` (a final "\r" is
// dropped, empty lines are skipped) and expands each the same way. The result is
// sorted byte by byte, without duplicates. A directory written by the batch (one
// holding the lock of its runs, a summary.jsonl of a run or a shard, or the
// manifest of a result folder) is not scanned, nor anything under it: its images
// are results; it is added to `outputs` when given.
std::vector<std::string> expandInputs(const std::vector<std::string>& args, std::istream& in,
                                      const ExpandOptions& options,
                                      std::vector<std::string>* outputs = nullptr);

// The mask of the image `input` under --mask-suffix `suffix`, beside it: the name
// of the image without its extension, the suffix, and an extension, searched in
// this order: the image's own extension as it is spelled; else each of
// kMaskExtensions in lower case, then in upper case. `path` is the one found;
// when none exists, the name with the image's own extension (reading it then says
// why). When the image's own extension gives none and several of the others exist,
// `path` is "" and `candidates` lists them: which one is meant cannot be told.
struct MaskSearch {
  std::string path;
  std::vector<std::string> candidates;
};
inline constexpr const char* kMaskExtensions[] = {".png", ".tif", ".tiff", ".pgm", ".pbm", ".pnm",
                                                  ".ppm", ".webp", ".jpg", ".jpeg", ".jpe"};
MaskSearch findMask(const std::string& input, const std::string& suffix);

// `inputs` without the masks among them: the file `maskFile` (--mask, "" for none),
// and every file named as the mask of another input of the list by `maskSuffix`
// ("" for none): in the same directory, the other's name without its extension with
// the suffix added, and an extension of kMaskExtensions in any case. Text inputs
// have no mask. Paths are compared as absolute, lexically normal names; the order
// is kept.
std::vector<std::string> withoutMasks(const std::vector<std::string>& inputs,
                                      const std::string& maskFile, const std::string& maskSuffix);

// Shard `index` (1-based) of `count`: the inputs [begin, end) of a sorted list of
// `total`. The shards are contiguous, in order, cover the list once, and their sizes
// differ by at most one: begin = (index - 1) * total / count, end = index * total / count.
struct Slice {
  std::size_t begin = 0;
  std::size_t end = 0;
};
Slice shardSlice(std::size_t total, std::size_t index, std::size_t count);

// The folder names of a sorted input list, in its order. A name is the file name
// without its last extension, with leading dots replaced by "_", its bytes escaped
// as byte_text.hpp says and cut to 200 bytes;
// a name already given (or one of the summary files' names) gets "-2", "-3", ...
// added, the first free one. Derived from the whole list, so that every shard of a
// batch gives an input the same folder.
std::vector<std::string> folderNames(const std::vector<std::string>& sortedInputs);

// Whether `name` is one of the summary files a batch writes in its output folder.
bool isSummaryName(const std::string& name);

}  // namespace histseg::batch
