#include "imageio/labels_tiff.hpp"

#include <cstdio>
#include <utility>
#include <vips/vips8>

#include "imageio/image_types.hpp"

namespace histseg::imageio {

using vips::VImage;

TiledLabelsWriter::TiledLabelsWriter(std::string path, std::size_t width, std::size_t height)
    : path_(std::move(path)), rows_(path_ + ".rows"), width_(width), height_(height) {
  file_ = std::fopen(rows_.c_str(), "wb");
  if (file_ == nullptr) throw ImageError(rows_ + " could not be made");
}

TiledLabelsWriter::~TiledLabelsWriter() {
  if (file_ != nullptr) std::fclose(file_);
  std::remove(rows_.c_str());
}

void TiledLabelsWriter::append(const std::uint32_t* labels, std::size_t rows) {
  if (file_ == nullptr || written_ + rows > height_ ||
      std::fwrite(labels, sizeof(std::uint32_t) * width_, rows, file_) != rows) {
    throw ImageError(path_ + ": its labels could not be written");
  }
  written_ += rows;
}

void TiledLabelsWriter::finish() {
  const bool closed = file_ != nullptr && std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || written_ != height_) throw ImageError(path_ + ": its labels could not be written");
  try {
    // Raw files are blocked with the other untrusted loaders; this one is only ever
    // called by name on the writer's own scratch file, never to open an input.
    vips_operation_block_set("VipsForeignLoadRaw", FALSE);
    // The rows are read back a band at a time as the tiles are written, so memory
    // stays with the tiles and the pyramid's levels.
    VImage::rawload(rows_.c_str(), static_cast<int>(width_), static_cast<int>(height_), 1,
                    VImage::option()->set("format", VIPS_FORMAT_UINT))
        .tiffsave(path_.c_str(), VImage::option()
                                     ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                     ->set("level", 1)
                                     ->set("tile", true)
                                     ->set("tile_width", kLabelsTile)
                                     ->set("tile_height", kLabelsTile)
                                     ->set("pyramid", true)
                                     ->set("region_shrink", VIPS_REGION_SHRINK_NEAREST)
                                     ->set("bigtiff", true));
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw ImageError(path_ + " could not be written: " + e.what());
  }
}

}  // namespace histseg::imageio
