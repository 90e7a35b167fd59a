// Image files through libvips: which formats are read, how every image becomes the
// 170 x 170 gray grid of the analysis, and how the levelled image is written at the
// image's own size.
//
// The rules, applied in this order to the first page or frame of the file:
// 1. Alpha is ignored: of 2 bands the second, of 4 bands (not CMYK) the fourth is
//    dropped, whatever it holds; nothing is flattened against a background.
// 2. 16-bit samples become 8-bit by v >> 8 (the high byte: 0..255 -> 0, 65535 -> 255).
//    8-bit samples stay as they are; any other sample format is refused.
// 3. Colour (3 bands) becomes gray by the Rec. 601 luma weights, in integers:
//    gray = floor((299 R + 587 G + 114 B + 500) / 1000), i.e. 0.299 R + 0.587 G +
//    0.114 B rounded to nearest with halves up. 1 band is gray already; other band
//    counts (and CMYK) are refused.
// 4. With fit Crop, the largest centred square is kept: side min(W, H), left edge
//    (W - side) / 2, top edge (H - side) / 2, both rounded down.
// 5. The result is area-averaged to 170 x 170 (see area_average.hpp); the aspect
//    ratio is not kept, so every pixel weighs in the histogram. A 170 x 170 image is
//    taken pixel for pixel.
// Pixels are read top to bottom through libvips' sequential access, so memory stays
// bounded whatever the image size. The EXIF orientation of a JPEG is not applied.
// PBM, PGM and PPM files are decoded by pnm.hpp (into the same kind of image).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "histogram/scaling.hpp"
#include "imageio/image_types.hpp"
#include "imageio/library.hpp"
#include "imageio/pictures.hpp"
#include "histseg/constants.hpp"
#include "histseg/types.hpp"

namespace histseg::imageio {

// The image file formats read, by content: PNG, JPEG, TIFF and WebP through libvips,
// PGM/PPM/PBM by pnm.hpp; and, by their extension (isSlideFile), the whole-slide
// formats through OpenSlide. Opens `path` and reads its header only; throws ImageError
// for an unreadable, empty ("empty file") or unsupported file, and when width x
// height exceeds `maxPixels`, before any pixel is decoded. A PGM/PPM/PBM file is also refused here when it does
// not hold every pixel its header declares; other formats cut short fail when their
// pixels are read. `level` picks a level of a pyramid: a slide's, or a TIFF's pages
// (each smaller than the one before); 0 is the full resolution, and a level the file
// lacks is refused ("no level N: ...").
vips::VImage openImage(const std::string& path, std::uint64_t maxPixels, ImageHeader& header,
                       int level = 0);

// Whether `path` names a whole-slide file read through OpenSlide, by its extension
// (any case): .svs .ndpi .mrxs .scn .vms .vmu .bif .svslide. Generic tiled TIFFs
// (.tif, .tiff) are read as TIFF.
bool isSlideFile(const std::string& path);

// Rules 1 to 3 above: the 8-bit one-band gray image, still lazy. Throws ImageError
// for a sample format or band layout that is refused.
vips::VImage grayOf(const vips::VImage& image);

// The gray of a 16-bit sample under a window, for every sample.
using WindowTable = std::array<std::uint8_t, 65536>;

// The same with 16-bit samples taken through `window` (resolved: see
// resolveWindow; its high byte is at least 1) instead of by rule 2: no sample
// becomes gray 0; 8-bit images are taken as they are.
vips::VImage grayOf(const vips::VImage& image, const SampleWindow& window);

// `derived`, an image made from `image` by a pass of its own, marked as coming from
// the same file, so that a failure to decode it is told as one of `image`'s.
void keepSource(const vips::VImage& image, const vips::VImage& derived);

// A mask for an image of width x height: the file at `path` read as any image is
// (its gray, rule 1 to 3), a pixel inside where it is not 0. Throws ImageError,
// "mask: ..." for a file that cannot be read and when its size is not the image's.
vips::VImage openMask(const std::string& path, int width, int height, std::uint64_t maxPixels);

// Counts the gray levels of `gray` (from grayOf, or in memory) over `region` (the
// whole image when its side is 0), inside `mask` when given (from openMask, the same
// size). Reads the rows in this thread; throws ImageError as analysisGrid does.
GrayCounts countGrays(const vips::VImage& gray, const vips::VImage* mask, const Square& region);

// The counts of every 16-bit sample of `image` (its colour bands; alpha left out),
// inside `mask` when given, for an automatic window: resolveWindow() takes the
// smallest and largest. Throws ImageError as analysisGrid does.
std::unique_ptr<std::array<std::uint64_t, 65536>> sampleCounts(const vips::VImage& image,
                                                              const vips::VImage* mask);

// `gray` with every pixel the mask leaves out at 0 (whose level is 0), still lazy:
// what writeLevelledPng levels for a masked image.
vips::VImage maskedGray(const vips::VImage& gray, const vips::VImage& mask);

// Images of at most this many pixels are decoded once into memory and used for the
// analysis and the levelled image both; larger ones are streamed from the file twice,
// so that memory stays bounded.
inline constexpr std::uint64_t kInMemoryPixels = std::uint64_t{16} << 20;

// `image` (from openImage, grayOf or openMask: any bands and sample format) decoded
// into memory, in this thread. Throws ImageError when the pixels cannot be decoded
// (see analysisGrid) or the memory cannot be had.
vips::VImage decodedInMemory(const vips::VImage& image);

// The pixels of `gray` (8-bit, one band: from grayOf or openMask) decoded into
// `out`, width x height bytes in C order, in this thread. Throws ImageError as
// analysisGrid does.
void decodeGrayInto(const vips::VImage& gray, std::uint8_t* out);

// The 16-bit samples of an image are decoded once into memory and both passes of an
// automatic window (the samples' counts, then the grays) read them there when they
// take at most this many bytes; larger ones are decoded twice, from the file opened
// again, so that memory stays bounded.
inline constexpr std::uint64_t kInMemorySampleBytes = std::uint64_t{128} << 20;

// Whether the samples of `image` (all its bands) fit kInMemorySampleBytes.
bool samplesFitInMemory(const vips::VImage& image);

// `window` resolved for `image` (see resolveWindow): an Auto or Full window of a
// 16-bit image on its samples (colour bands, alpha left out) inside `mask` when
// given, read in this thread; any other window, or an 8-bit image, as it is. The
// rows of `image` are read once: a streamed image must be opened again before its
// gray is read (an image in memory need not be). Throws ImageError ("no pixel inside
// the mask", or as analysisGrid does).
SampleWindow resolvedWindow(const vips::VImage& image, const vips::VImage* mask,
                            const SampleWindow& window);

// Rules 4 and 5: reads `gray` (from grayOf) and returns the analysis grid. Throws
// ImageError when the pixels cannot be decoded: when libvips' decoder fails (at its
// strictest setting, where its warnings are errors too: "the pixels cannot be
// decoded: truncated or corrupt file: damaged or missing jpeg data"), or when a
// warning comes while the pixels are decoded that the header did not give
// (libtiff's, libpng's: "...: the tiff decoder warns: " and the warning), or with the
// reason of the PBM/PGM/PPM reader. JPEG has no checksum: bits flipped inside its
// compressed data often decode without complaint.
Image analysisGrid(const vips::VImage& gray, Fit fit);

// The 170 x 170 grid as an 8-bit gray image of its own (a copy in memory), each
// value clamped to 0..255. Throws ImageError when the memory cannot be had.
vips::VImage gridImage(const Image& grid);

// The picture of `gray` (from grayOf or decodedInMemory, the whole image), inside
// `mask` when given (the same size), read once in this thread. Throws ImageError as
// analysisGrid does.
GrayPicture grayPicture(const vips::VImage& gray, const vips::VImage* mask, int maxSide);

// For a decoder running under libvips (pnm.hpp): the reason it fails to give the
// pixels asked for, for the failure of the image being read in this thread.
void reportDecodeFailure(const std::string& message);


// Writes `gray` (from grayOf or decodedInMemory, the whole image) with every pixel
// replaced by its level as a PNG file at `path`: 8-bit gray when every level of the
// table is at most 255 (ten classes or fewer), 16-bit gray otherwise, with the levels
// as values. `path` must not exist yet. Streams the image row by row in bounded
// memory (rows filtered by "up", compressed by ISA-L's deflate). Throws ImageError:
// "levelled.png could not be written: " and the system's reason (the file is then
// removed), or "the image could not be read again for levelled.png: " and why, for
// a streamed image.
void writeLevelledPng(const vips::VImage& gray, const LevelTable& levels, const std::string& path);

// The levelled image of `gray` as writeLevelledPng makes it (8-bit samples for ten
// classes or fewer, else 16-bit), as the TIFF file `path`: BigTIFF, 512 x 512 tiles,
// deflate, and a pyramid of levels each half the one before (every pixel of a level
// taken from the level below, never averaged: a class map's values stay levels),
// down to one tile. `path` must not exist yet. Streamed through libvips' threads in
// bounded memory. Throws ImageError: "levelled.tif could not be written" and why
// (the file is then removed).
void writeLevelledTiff(const vips::VImage& gray, const LevelTable& levels,
                       const std::string& path);


}  // namespace histseg::imageio
