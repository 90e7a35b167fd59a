// One image file opened for the analysis, the way the batch and the Python module
// both take it: open -> mask -> window -> gray -> counts or grid, and the passes
// after the analysis (the levelled image, the report's pictures) over the same gray
// image. Free of libvips: its images stay inside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "histseg/types.hpp"
#include "imageio/channels.hpp"
#include "imageio/image_types.hpp"

namespace histseg::imageio {

// A mask in memory whose shape is not the image's.
class MaskShapeError : public ImageError {
 public:
  using ImageError::ImageError;
};

// The gray image of an input, with its mask, ready to be counted and read again.
class ImageLoad {
 public:
  ImageLoad();
  ~ImageLoad();
  ImageLoad(ImageLoad&&) noexcept;
  ImageLoad& operator=(ImageLoad&&) noexcept;

  // The stages, in this order. open: reads the header of `path` (into `header` as
  // soon as it is read, so that a failure later still tells the image's size);
  // throws ImageError as openImage does. `keepInMemory`: the gray image (and a mask
  // file) decoded into memory whatever the image's size; otherwise only up to
  // kInMemoryPixels, and larger ones streamed from their files again for each pass.
  // `maxPixels` bounds what is held in memory: an image kept there (and its mask
  // file) is refused above it, one streamed is taken at any size. `level`: the
  // pyramid level read (see openImage).
  static ImageLoad open(const std::string& path, std::uint64_t maxPixels, bool keepInMemory,
                        ImageHeader& header, int level = 0);
  // mask (or none): a mask file of the image's size (see openMask), or `rows` x
  // `cols` bytes in C order, 0 outside, which the caller keeps alive as long as this
  // load; throws MaskShapeError for another shape.
  void maskBy(const std::string& maskFile);
  void maskBy(const std::uint8_t* pixels, std::size_t rows, std::size_t cols);
  // channel: what of a colour image its gray is made of (luma unless set), before
  // makeGray. A stain's 16-bit samples take the window as a 16-bit image's do.
  void channelBy(const Channel& channel);
  // window and gray: a 16-bit image's automatic window resolved on its samples
  // inside the mask, and the gray image through the window, in memory when kept
  // there. The decoders read a file once, front to back: the samples are held in
  // memory for both when they fit, else the file is opened anew for the gray (and
  // a mask file not held in memory too). With `keepSamples`, a one-band 16-bit
  // image's own samples are decoded into memory too, and the gray made from them
  // there (see samplePixels). Throws ImageError ("no pixel inside the mask", or as
  // analysisGrid does).
  void makeGray(const SampleWindow& window, bool keepSamples = false);

  // The 170 x 170 grid of a text input as a gray image in memory, each value
  // clamped to 0..255. Throws ImageError when the memory cannot be had.
  static ImageLoad ofGrid(const Image& grid);

  int width() const;
  int height() const;
  // The window the gray image was made by (resolved for a 16-bit image).
  const SampleWindow& window() const;
  // Whether the gray was made through the window: 16-bit samples, or a stain's.
  bool windowed() const;
  bool masked() const;
  // The pixels in memory, width x height bytes in C order, or null for an image
  // streamed from its file; the mask's are its gray, 0 outside (null without one).
  const std::uint8_t* grayPixels() const;
  const std::uint8_t* maskPixels() const;
  // The 16-bit samples kept by makeGray, width x height in C order, or null.
  const std::uint16_t* samplePixels() const;

  // The gray pixels in memory handed over, for the caller to own: the load has no
  // gray image after (null for an image streamed from its file).
  std::unique_ptr<std::uint8_t[]> releaseGray();

  // The gray levels over `region` (the whole image when its side is 0) inside the
  // mask. For a streamed image, the first pass reads the file opened by open()
  // and each later one opens it again. Throws ImageError as analysisGrid does.
  GrayCounts counts(const Square& region) const;
  // The analysis grid (rules 4 and 5 of gray_image.hpp), with the same reading.
  Image grid(Fit fit) const;
  // Writes every pixel levelled by `levels`, 0 outside the mask, as the PNG file
  // `path` (see writeLevelledPng).
  void writeLevelledPng(const LevelTable& levels, const std::string& path) const;
  // The same as a tiled pyramidal BigTIFF (see writeLevelledTiff).
  void writeLevelledTiff(const LevelTable& levels, const std::string& path) const;
  // The picture of `region` (the whole image when its side is 0), inside the mask,
  // its long side at most `maxSide` (see grayPicture).
  GrayPicture picture(const Square& region, int maxSide) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace histseg::imageio
