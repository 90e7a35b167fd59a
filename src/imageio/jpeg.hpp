// JPEG files as libvips images, decoded by libjpeg here rather than by libvips' own
// loader. At its strictest setting that loader still lets a warning pass when it
// comes while the last rows are decoded (a scan whose data ends early a few rows
// from the bottom decodes as "ok", the missing rows gray), and its messages go to
// the one error buffer all threads share, so the reason of a failure cannot be had
// safely. Here every libjpeg warning ("Corrupt JPEG data: premature end of data
// segment", "Premature end of JPEG file", ...) fails the image with libjpeg's own
// text, kept with the image being read.
//
// The decoding is libjpeg's default, as libvips' loader has it: YCbCr to RGB by
// libjpeg, the accurate integer DCT, fancy upsampling, block smoothing for
// progressive files. Gray files give one band, colour ones three (sRGB), CMYK and
// YCCK files four bands marked CMYK (refused by the gray rules). The EXIF
// orientation and colour profiles are not applied.
#pragma once

#include <vips/vips8>

namespace histseg::imageio {

// Whether a file starting with `start` (`size` bytes of it) is a JPEG.
bool hasJpegMagic(const unsigned char* start, std::size_t size);

// The image of the JPEG file open as `fd`, its header read, its pixels decoded when
// asked for, from the top (a request for rows above those decoded starts again
// from the top of the file). Takes `fd` over (closed with the image, or at once when
// this throws). Throws ImageError "corrupt jpeg file: the header cannot be read: "
// and libjpeg's reason when the header breaks the format.
vips::VImage jpegImage(int fd);

}  // namespace histseg::imageio
