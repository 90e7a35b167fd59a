// The channel of a colour image that becomes the gray the analysis sees: its Rec. 601
// luma (rule 3 of gray_image.hpp), one of its bands, or the density of one stain by
// colour deconvolution. Free of libvips.
//
// A stain's density follows Ruifrok and Johnston's colour deconvolution. Each band's
// optical density is OD = -log10(max(v, 1) / vmax), vmax 255 for 8-bit and 65535 for
// 16-bit samples. Each stain is a unit vector of the optical densities one unit of it
// gives in R, G and B; the stains' densities are the band densities times the
// inverse of the matrix whose rows are these vectors. Two vectors are completed by
// their normalised cross product, the residual of the two; one vector is taken alone,
// its density the band densities projected on it. The density D of the stain analysed
// becomes the 16-bit sample 65535 - round(10000 D), D clamped to 0 .. 6.5535: more
// stain is darker, as in a bright-field image of that stain alone, and one unit of
// density spans 10000 samples. These samples then go through the window of 16-bit
// samples (--window), whatever the image's own sample size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "histseg/image_view.hpp"
#include "imageio/image_types.hpp"

namespace histseg::imageio {

// A channel other than luma asked of an image that has no colour (a gray image, a
// text input).
class ChannelError : public ImageError {
 public:
  using ImageError::ImageError;
};

using StainVector = std::array<double, 3>;

struct Channel {
  enum class Kind { Luma, Red, Green, Blue, Stain };
  Kind kind = Kind::Luma;
  std::string name = "luma";  // as the command line spells it
  // Stain: the stain vectors as given (1 to 3, not yet normalised), the analysed one
  // first, and what each band's optical density adds to its density (a column of the
  // inverse stain matrix).
  std::vector<StainVector> vectors;
  std::array<double, 3> unmix{};
};

// The names of the channels built in, in the order the help lists them.
inline constexpr std::array<std::string_view, 9> kChannelNames{
    "luma", "red", "green", "blue", "hematoxylin", "eosin", "dab", "giemsa-blue", "giemsa-eosin"};

// "luma", "red", "green", "blue", "hematoxylin", "eosin", "dab" (the H-E-DAB matrix),
// "giemsa-blue", "giemsa-eosin" (methyl blue and eosin) or "od:R,G,B[;R,G,B[;R,G,B]]"
// (stain vectors of the user's own, every component at least 0 and each vector not
// zero, the first analysed). True and `channel` set; false with `error` saying why.
bool parseChannel(std::string_view text, Channel& channel, std::string& error);

// Every stain's density (as the 16-bit samples take it, before the rounding and the
// clamp) for the band densities `od` under the stain vectors of `channel`: the stain
// analysed first, then the others of its matrix in order.
std::array<double, 3> stainDensities(const Channel& channel, const std::array<double, 3>& od);

// The gray of `pixels`, an image of width x height pixels of `bands` (1 to 4: gray,
// gray and alpha, RGB, RGBA) samples of 8 or 16 bits (`bits`) in C order, made as
// the same pixels in an image file are: the channel (a 16-bit sample of every pixel
// for a stain), then a 16-bit sample's window, resolved on the image's samples when
// it is Auto or Full (`window` gets the window used). Throws ChannelError for a
// channel a gray image does not have, ImageError when the memory cannot be had.
std::vector<std::uint8_t> grayOfPixels(const void* pixels, int width, int height, int bands,
                                       int bits, const Channel& channel, SampleWindow& window);

// The channel's own samples of the same pixels before any window: one band's (8 or
// 16 bits as the image's) or a stain's (16 bits), in `bits`. Not for luma, which has
// no samples of its own before its window. Throws as grayOfPixels does.
std::vector<std::uint16_t> channelSamples(const void* pixels, int width, int height, int bands,
                                          int bits, const Channel& channel, int& outBits);

}  // namespace histseg::imageio
