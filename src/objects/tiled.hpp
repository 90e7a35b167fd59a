// The objects of a class map too large to hold at once, found a tile at a time. Each
// tile is labelled with a frame of `overlap` pixels of its neighbours around it, so
// that every object reaching into the tile lies whole inside what is labelled; an
// object crossing a tile's edge is one object, found alike from both sides, and the
// result equals findObjects on the whole map (ids, labels, every figure).
// docs/objects.md ("Tiles") says what the overlap must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "objects/objects.hpp"

namespace histseg::objects {

// The tiles' side and the frame around each, in pixels.
struct TileLayout {
  std::size_t tile = 2048;
  std::size_t overlap = 256;
};

// A rectangle of the image: column x, row y, its width and height.
struct Window {
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};

// Where a tiled run reads its pixels, a window at a time.
struct TileSource {
  std::size_t width = 0;
  std::size_t height = 0;
  // With it (256 levels, each >= 0), the samples are 8-bit grays, the level of a
  // pixel is grayLevels[gray] and the samples are the gray image too; without it the
  // samples are the levels.
  const std::int32_t* grayLevels = nullptr;
  bool withGray = false;     // gray statistics: `gray` is read (unless grayLevels)
  bool withSamples = false;  // a 16-bit image's own samples are read for them
  // Fills each vector with the window's pixels, rows packed (resizing it). Called
  // for windows inside the image only; may throw, and the run throws that on.
  std::function<void(const Window& window, std::vector<std::uint8_t>& samples,
                     std::vector<std::uint8_t>& gray, std::vector<std::uint16_t>& wide)>
      read;
};

// Receives the labels of rows [y, y + rows) of the whole image, rows packed, from top
// to bottom; each row exactly once.
using LabelSink = std::function<void(std::size_t y, std::size_t rows, const std::uint32_t* labels)>;

// findObjects of the class map `source` reads, a tile at a time: the same objects,
// ids and figures, the labels handed to `sink` a row of tiles at a time, and
// Objects::labels left empty. Throws std::invalid_argument as findObjects does, for
// a layout whose tile is under 16 pixels or whose overlap is under 4 or over the
// tile, and when a region of the chosen classes is not inside the overlap (its box
// reaches further than overlap - 2 pixels, or a region the statistics need is not
// whole in any tile's frame), naming its place. Under `auto` the classes the
// background takes are decided on the whole map's regions, of any size, and are no
// refusal.
//
// Memory: a tile with its frame at a time as findObjects holds it (about 11 bytes a
// pixel of (tile + 2 overlap)^2), a row of tiles' labels (4 bytes a pixel of
// tile x width) and about 150 bytes an object; under `auto` also about 60 bytes a
// piece of a region in a tile, for every piece of the map.
Objects findObjectsTiled(const TileSource& source, const Options& options, const TileLayout& layout,
                         const LabelSink& sink);

// The label image of a tiled run seen at the size of its picture (pictureSize),
// gathered as the rows of labels pass: the pixels that resizing the whole label
// image to that size by nearest neighbour would pick, so that the picture drawn from
// them equals outlinePicture of the whole run.
struct PictureSamples {
  std::size_t width = 0, height = 0;        // of the picture
  std::vector<std::size_t> columns, rows;   // the image's column / row of each
  std::vector<std::uint32_t> labels;        // width * height, rows packed

  // Takes rows [y, y + count) of the label image, `imageWidth` labels each.
  void take(std::size_t y, std::size_t count, std::size_t imageWidth,
            const std::uint32_t* labelRows);
};

// The samples of a `width` x `height` label image for a picture of at most `maxSide`
// a side, none taken yet. Throws std::invalid_argument as pictureSize does.
PictureSamples pictureSamples(std::size_t width, std::size_t height, std::size_t maxSide);

// outlinePicture of a tiled run: its objects (no labels) and the samples of its
// labels, over the whole gray image.
OutlinePicture outlinePicture(const Objects& found, const PictureSamples& samples,
                              const Gray8View& gray);

}  // namespace histseg::objects
