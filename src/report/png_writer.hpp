// PNG encoding of the report's pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace histseg::report {

// Pixels of a picture, row-major from the top-left corner, one byte per channel.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 1;                 // 1: gray, 3: red, green, blue
  std::vector<std::uint8_t> bytes;  // width * height * channels
};

// The PNG file of `picture`. Returns an empty vector, with the reason in `error`,
// when the picture is inconsistent or the encoder fails.
std::vector<std::uint8_t> encodePng(const Picture& picture, std::string& error);

}  // namespace histseg::report
