/*
 * Turns class levels into swatch colours, picks black or white for text drawn on them and writes a
 * colour as CSS text. The functions keep no state, so they can be called in any order.
 */
#include "report/palette.hpp"

#include <cmath>
#include <cstdio>

#include "histseg/constants.hpp"

namespace histseg::report {

Rgb classColour(std::int32_t classLevel) {
  if (classLevel <= 0 || classLevel % kClassStep != 0) return kNoClassColour;
  const std::int32_t ordinal = classLevel / kClassStep;
  // Level 25 has ordinal 1 and takes index 0; level 225 has ordinal 9 and wraps round to index 0
  // again.
  return kClassColours[static_cast<std::size_t>(ordinal - 1) % kClassColours.size()];
}

Rgb labelColourOn(Rgb background) {
  // Relative luminance of sRGB; the switch point is where black and white text have
  // the same contrast ratio, (L + 0.05) / 0.05 = 1.05 / (L + 0.05).
  constexpr double kMaxChannel = 255.0;
  constexpr double kLinearLimit = 0.04045;
  constexpr double kLinearSlope = 12.92;
  constexpr double kOffset = 0.055;
  constexpr double kGamma = 2.4;
  constexpr double kRedWeight = 0.2126;
  constexpr double kGreenWeight = 0.7152;
  constexpr double kBlueWeight = 0.0722;
  constexpr double kFlare = 0.05;
  const auto linear = [&](std::uint8_t channel) {
    const double c = channel / kMaxChannel;
    return c <= kLinearLimit ? c / kLinearSlope : std::pow((c + kOffset) / (1.0 + kOffset), kGamma);
  };
  // For #0072b2 the luminance is about 0.15, so white gives the higher contrast, about 5.2 against
  // 4.
  const double luminance = kRedWeight * linear(background.r) + kGreenWeight * linear(background.g) +
                           kBlueWeight * linear(background.b);
  const double blackContrast = (luminance + kFlare) / kFlare;
  const double whiteContrast = (1.0 + kFlare) / (luminance + kFlare);
  return blackContrast >= whiteContrast ? Rgb{0, 0, 0} : Rgb{0xFF, 0xFF, 0xFF};
}

std::string cssColour(Rgb colour) {
  // The size includes the terminating null: eight bytes for seven characters.
  char text[sizeof "#rrggbb"];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

}  // namespace histseg::report
