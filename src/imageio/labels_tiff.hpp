// labels.tif of an image too large to hold its labels at once: written a band of
// rows at a time, then saved as a tiled pyramidal BigTIFF that viewers open a tile
// and a level at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace histseg::imageio {

// The side of the tiles of a tiled labels.tif.
inline constexpr int kLabelsTile = 512;

class TiledLabelsWriter {
 public:
  // Will write `width` x `height` 32-bit labels to `path`. The rows wait in a scratch
  // file beside it (`path` + ".rows"), removed when the writer goes. Throws
  // ImageError when the scratch file cannot be made.
  TiledLabelsWriter(std::string path, std::size_t width, std::size_t height);
  ~TiledLabelsWriter();
  TiledLabelsWriter(const TiledLabelsWriter&) = delete;
  TiledLabelsWriter& operator=(const TiledLabelsWriter&) = delete;

  // The next `rows` rows (width labels each, rows packed). Throws ImageError when
  // they cannot be written or would pass the image's height.
  void append(const std::uint32_t* labels, std::size_t rows);

  // Writes `path`: deflate-compressed tiles of kLabelsTile pixels, BigTIFF, with a
  // pyramid of levels each half the last, picked by nearest neighbour (a label is
  // never blended into another). Throws ImageError unless every row was given and
  // the file was written.
  void finish();

 private:
  std::string path_, rows_;
  std::size_t width_, height_, written_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace histseg::imageio
