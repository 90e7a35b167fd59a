// Colours of the classes of the levelled image, shared by the image, its legend and
// the class strip of the histogram plot so that one class has one colour everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace histseg::report {

struct Rgb {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A qualitative set whose colours stay apart under the common forms of colour
// blindness (red-green and blue-yellow) and in gray-scale print.
inline constexpr std::array<Rgb, 8> kClassColours{{
    {0x00, 0x00, 0x00},  // black: the first class holds the darkest grays
    {0xE6, 0x9F, 0x00},  // orange
    {0x56, 0xB4, 0xE9},  // sky blue
    {0x00, 0x9E, 0x73},  // bluish green
    {0xF0, 0xE4, 0x42},  // yellow
    {0x00, 0x72, 0xB2},  // blue
    {0xD5, 0x5E, 0x00},  // vermilion
    {0xCC, 0x79, 0xA7},  // reddish purple
}};

// Pixels that belong to no class (gray 0, or a value outside the gray range).
inline constexpr Rgb kNoClassColour{0xFF, 0xFF, 0xFF};

// Colour of a pixel of the levelled image holding `classLevel`. Class n (level
// 25 * n, n >= 1) takes colour (n - 1) modulo the set size, so neighbouring classes
// always differ; 0 and any value that is not a positive multiple of the class step
// take kNoClassColour.
Rgb classColour(std::int32_t classLevel);

// Black or white, whichever reads better on `background` (by its relative
// luminance), for the class levels written inside the class colours.
Rgb labelColourOn(Rgb background);

// "#rrggbb" in lower case, for HTML and SVG attributes.
std::string cssColour(Rgb colour);

}  // namespace histseg::report
