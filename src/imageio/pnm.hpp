// PBM, PGM and PPM files (P1 to P6) as libvips images, read here rather than by
// libvips' own loader, which takes a file cut short for whole (the missing pixels
// black or left as they were), takes a header whose width or height is 0, negative,
// not a number or past its limit for an image of one pixel row or column, and
// spends microseconds on every row of a plain or 1-bit file (a minute and a half for
// a 2 x 9 000 000 PBM).
//
// The header: "P1" to "P6", then the width, the height and, but for PBM, the maxval,
// each a decimal number with whitespace or comments ("#" to the end of the line)
// before it; after the last number one whitespace byte, then the pixels. Width and
// height 1 to 10 000 000 (the largest side libvips takes), maxval 1 to 65 535:
// samples of 8 bits up to 255, of 16 bits (big-endian in the binary formats) above.
// The samples are taken as they are, not scaled to the maxval; a sample above the
// maxval makes the file corrupt. PBM bits and plain PBM digits are 1 for black (0)
// and 0 for white (255). What follows the pixels (a second image) is not read.
//
// Before the image is returned the file is checked to hold every pixel: a binary
// file by its size, a plain one by reading every sample once (which also notes
// where every few thousand rows start, so that decoding can begin there).
#pragma once

#include <cstdint>

#include <vips/vips8>

namespace histseg::imageio {

struct PnmHeader {
  int kind = 0;  // the digit after the "P": 1 to 6
  int width = 0;
  int height = 0;
  int bands = 0;                   // 3 for PPM, 1 otherwise
  int maxval = 0;                  // 1 for PBM
  std::uint64_t rasterOffset = 0;  // where the pixels start

  bool plain() const { return kind <= 3; }  // samples as decimal text
  bool bitmap() const { return kind == 1 || kind == 4; }
  int bits() const { return maxval > 255 ? 16 : 8; }
  const char* name() const;  // "pbm", "pgm" or "ppm"
};

// Whether a file starting with `first` (its first two bytes) is one of P1 to P6.
bool hasPnmMagic(const unsigned char first[2]);

// Reads and checks the header of the file open as `fd`. Throws ImageError: "corrupt
// pgm file: ..." for a header that breaks the rules above, "unsupported pgm file:
// ..." for a side past 10 000 000 pixels.
PnmHeader readPnmHeader(int fd);

// The image of the file open as `fd`, whose header is `header`: 8- or 16-bit, 1 or
// 3 bands, decoded when its pixels are asked for, in any order. Takes `fd` over
// (closed with the image, or at once when this throws). Throws ImageError
// ("truncated pgm file: ..." or "corrupt pgm file: ...") when the file does not hold
// every pixel the header declares.
vips::VImage pnmImage(int fd, const PnmHeader& header);

}  // namespace histseg::imageio
