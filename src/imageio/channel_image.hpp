// The channel of channels.hpp made of an opened image, still lazy: the hook where an
// image file becomes what its gray is made of.
#pragma once

#include <vips/vips8>

#include "imageio/channels.hpp"

namespace histseg::imageio {

// `image` (from openImage) as the gray rules are to take it for `channel`: itself for
// luma; the one band for red, green or blue (8 or 16 bits as the image's); for a
// stain, one band of 16-bit samples of its density (see channels.hpp), computed as
// the rows are read. Throws ChannelError for a gray image asked for another channel
// than luma, ImageError for a layout the gray rules refuse.
vips::VImage channelOf(const vips::VImage& image, const Channel& channel);

}  // namespace histseg::imageio
