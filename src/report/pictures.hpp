// The two images of the run as pictures: the input in gray, the levelled image in
// the class colours.
#pragma once

#include "histseg/types.hpp"
#include "report/png_writer.hpp"

namespace histseg::report {

// The input image in gray, every pixel repeated `scale` times in both directions
// (nearest neighbour). Values outside 0..255, which the reader may store, show as
// the nearer end of the range. Assumes scale >= 1.
Picture grayPicture(const Image& matr, int scale);

// The levelled image in the colours of classColour(), enlarged the same way.
Picture classPicture(const Image& matr_out, int scale);

}  // namespace histseg::report
