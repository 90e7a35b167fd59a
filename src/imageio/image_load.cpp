/*
 * Takes one image from its file to the 8-bit gray that the counts, the grid, the picture and the
 * levelled files are made from. Opening reads the header and settles whether the pixels are held
 * in memory or streamed. The mask and the channel must be set before makeGray, which resolves the
 * window over them and lets go of the opened image. Each later reading asks Impl::forPass for its
 * gray and mask, so the readers need not know which of the two ways is in use.
 */
#include "imageio/image_load.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include <vips/vips8>

#include "imageio/channel_image.hpp"
#include "imageio/gray_image.hpp"

namespace histseg::imageio {

using vips::VImage;

struct ImageLoad::Impl {
  std::string path;
  std::uint64_t maxPixels = 0;  // of the files opened again: none for a streamed image
  int level = 0;
  std::string maskFile;
  VImage image;         // as opened, until its gray is made
  int width = 0;
  int height = 0;
  bool inMemory = false;
  SampleWindow window;  // resolved
  Channel channel;
  bool windowed = false;
  VImage gray;          // in memory, or the stream opened for the first pass
  std::unique_ptr<std::uint8_t[]> grayBytes;  // what gray reads, in memory
  VImage mask;          // the same; null without a mask
  VImage samples;       // a 16-bit image's own samples in memory, when kept
  // Set by the first pass, even in const methods; a streamed image's rows can be read only once,
  // so it tells later passes to open the file again.
  mutable bool streamUsed = false;

  // The file opened again, at the level and with the channel of the first opening.
  VImage reopened() const {
    ImageHeader again;
    return channelOf(openImage(path, maxPixels, again, level), channel);
  }

  // The gray image and mask for one pass: those in memory, or, for a streamed image,
  // those opened by open() the first time and both streamed from their files again
  // after.
  std::pair<VImage, VImage> forPass() const {
    // For example, counts() on a streamed image uses up the stream from makeGray, and
    // writeLevelledPng() after it goes on below to a new one. The window is not resolved again, so
    // both passes see the same grays.
    if (inMemory || !streamUsed) {
      streamUsed = true;
      return {gray, mask};
    }
    VImage g = grayOf(reopened(), window);
    VImage m = mask;
    // A mask given as bytes has no file and is reused as it is.
    if (!maskFile.empty()) m = openMask(maskFile, width, height, maxPixels);
    return {g, m};
  }
};

ImageLoad::ImageLoad() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, since unique_ptr needs the whole type to delete it. A
// moved-from ImageLoad has no Impl and must not be used.
ImageLoad::~ImageLoad() = default;
ImageLoad::ImageLoad(ImageLoad&&) noexcept = default;
ImageLoad& ImageLoad::operator=(ImageLoad&&) noexcept = default;

ImageLoad ImageLoad::open(const std::string& path, std::uint64_t maxPixels, bool keepInMemory,
                          ImageHeader& header, int level) {
  ImageLoad load;
  Impl& d = *load.impl_;
  d.path = path;
  d.level = level;
  // Streamed, an image's size costs time, not memory: the limit is for what is held.
  d.maxPixels = keepInMemory ? maxPixels : std::numeric_limits<std::uint64_t>::max();
  d.image = openImage(path, d.maxPixels, header, level);
  d.width = header.width;
  d.height = header.height;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height);
  // 4096 x 4096 is exactly 16 << 20 pixels and is held; 5000 x 4000 is streamed unless
  // keepInMemory is set.
  d.inMemory = keepInMemory || pixels <= kInMemoryPixels;
  // Without keepInMemory openImage was given no limit, yet a small image is held all the same.
  // With maxPixels 1000000, a 2000 x 1000 image passes there and is refused here.
  if (d.inMemory && pixels > maxPixels) {
    throw ImageError(std::to_string(d.width) + " x " + std::to_string(d.height) + " = " +
                     std::to_string(pixels) + " pixels: more than --max-pixels " +
                     std::to_string(maxPixels));
  }
  if (d.inMemory) d.maxPixels = maxPixels;
  return load;
}

void ImageLoad::maskBy(const std::string& maskFile) {
  Impl& d = *impl_;
  d.maskFile = maskFile;
  d.mask = openMask(maskFile, d.width, d.height, d.maxPixels);
  if (d.inMemory) d.mask = decodedInMemory(d.mask);
}

// The pixels are not copied: the caller must keep them alive and unchanged as long as this mask is
// in use.
void ImageLoad::maskBy(const std::uint8_t* pixels, std::size_t rows, std::size_t cols) {
  Impl& d = *impl_;
  if (rows != static_cast<std::size_t>(d.height) || cols != static_cast<std::size_t>(d.width)) {
    throw MaskShapeError("the mask is (" + std::to_string(rows) + ", " + std::to_string(cols) +
                         "), the image (" + std::to_string(d.height) + ", " +
                         std::to_string(d.width) + ")");
  }
  // libvips takes the bytes as writable memory; it only reads them.
  d.mask = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels), rows * cols, d.width,
                                   d.height, 1, VIPS_FORMAT_UCHAR);
}

void ImageLoad::channelBy(const Channel& channel) { impl_->channel = channel; }

void ImageLoad::makeGray(const SampleWindow& asked, bool keepSamples) {
  Impl& d = *impl_;
  VImage image = channelOf(d.image, d.channel);
  d.image = VImage();
  const bool windowed = image.format() == VIPS_FORMAT_USHORT &&
                        (asked.kind == SampleWindow::Kind::Auto ||
                         asked.kind == SampleWindow::Kind::Full);
  // The limit counts bytes over all bands: 8000 x 8000 samples take 128000000 bytes in one band
  // and fit, but 384000000 in three and do not.
  const bool samplesHeld = windowed && d.inMemory && samplesFitInMemory(image);
  if (samplesHeld) image = decodedInMemory(image);
  d.window = resolvedWindow(image, d.mask.is_null() ? nullptr : &d.mask, asked);
  // Resolving the window has read the rows of a stream, so the image is opened again before its
  // gray is made. A streamed mask file was read along with it and needs the same; a mask in memory
  // does not.
  if (windowed && !samplesHeld) {
    image = d.reopened();
    if (!d.maskFile.empty() && !d.inMemory) {
      d.mask = openMask(d.maskFile, d.width, d.height, d.maxPixels);
    }
  }
  if (keepSamples && image.format() == VIPS_FORMAT_USHORT && image.bands() == 1) {
    d.samples = image.copy_memory();
    // The copy has read the rows, so the gray must come from it and not from the stream.
    image = d.samples;
  }
  // True for any 16-bit image, also under a fixed window, unlike the local of the same name.
  d.windowed = image.format() == VIPS_FORMAT_USHORT;
  d.gray = grayOf(image, d.window);
  if (d.inMemory) {
    const std::size_t size = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
    d.grayBytes.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(size, 1)]);
    if (!d.grayBytes) {
      throw ImageError("not enough memory for the image's " + std::to_string(d.width) + " x " +
                       std::to_string(d.height) + " pixels");
    }
    decodeGrayInto(d.gray, d.grayBytes.get());
    // A view of grayBytes, not a copy, so the buffer must outlive it.
    d.gray = VImage::new_from_memory(d.grayBytes.get(), size, d.width, d.height, 1,
                                     VIPS_FORMAT_UCHAR);
  }
}

// The view goes first because it points into the bytes handed over. An image in memory can give no
// further pass afterwards. The result is null when streamed or made by ofGrid, whose pixels are
// not in grayBytes.
std::unique_ptr<std::uint8_t[]> ImageLoad::releaseGray() {
  impl_->gray = VImage();
  return std::move(impl_->grayBytes);
}

ImageLoad ImageLoad::ofGrid(const Image& grid) {
  ImageLoad load;
  Impl& d = *load.impl_;
  d.gray = gridImage(grid);
  d.width = kImageCols;
  d.height = kImageRows;
  // There is no file to open again, so forPass must always return this gray.
  d.inMemory = true;
  return load;
}

int ImageLoad::width() const { return impl_->width; }
int ImageLoad::height() const { return impl_->height; }
const SampleWindow& ImageLoad::window() const { return impl_->window; }
bool ImageLoad::windowed() const { return impl_->windowed; }
bool ImageLoad::masked() const { return !impl_->mask.is_null(); }

const std::uint8_t* ImageLoad::grayPixels() const {
  if (!impl_->inMemory || impl_->gray.is_null()) return nullptr;
  return static_cast<const std::uint8_t*>(impl_->gray.data());
}

const std::uint8_t* ImageLoad::maskPixels() const {
  if (!impl_->inMemory || impl_->mask.is_null()) return nullptr;
  return static_cast<const std::uint8_t*>(impl_->mask.data());
}

// Unlike the two above, this does not depend on inMemory: makeGray can keep the samples of a
// streamed image too.
const std::uint16_t* ImageLoad::samplePixels() const {
  if (impl_->samples.is_null()) return nullptr;
  return static_cast<const std::uint16_t*>(impl_->samples.data());
}

GrayCounts ImageLoad::counts(const Square& region) const {
  const auto [gray, mask] = impl_->forPass();
  return countGrays(gray, mask.is_null() ? nullptr : &mask, region);
}

// The mask plays no part in the grid.
Image ImageLoad::grid(Fit fit) const { return analysisGrid(impl_->forPass().first, fit); }

void ImageLoad::writeLevelledPng(const LevelTable& levels, const std::string& path) const {
  const auto [gray, mask] = impl_->forPass();
  // Qualified, since the bare name would find this member and not the function of the namespace.
  imageio::writeLevelledPng(mask.is_null() ? gray : maskedGray(gray, mask), levels, path);
}

void ImageLoad::writeLevelledTiff(const LevelTable& levels, const std::string& path) const {
  const auto [gray, mask] = impl_->forPass();
  imageio::writeLevelledTiff(mask.is_null() ? gray : maskedGray(gray, mask), levels, path);
}

GrayPicture ImageLoad::picture(const Square& region, int maxSide) const {
  auto [gray, mask] = impl_->forPass();
  // A side of 0 means the whole image. The mask is cut by the same square so that it still matches
  // the gray in size.
  if (region.side != 0) {
    try {
      gray = gray.extract_area(region.left, region.top, region.side, region.side);
      if (!mask.is_null()) {
        mask = mask.extract_area(region.left, region.top, region.side, region.side);
      }
    } catch (const vips::VError&) {
      // Empties libvips' error buffer, so that this message does not turn up in a later failure.
      vips_error_clear();
      throw ImageError("the square of the image cannot be read for the report");
    }
  }
  return grayPicture(gray, mask.is_null() ? nullptr : &mask, maxSide);
}

}  // namespace histseg::imageio
