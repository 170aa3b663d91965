// Decoding pictures (the banner).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top down
};

// Both throw os::Error with the decoder's message when the data is not a
// picture the system can read.
Picture DecodePicture(std::string_view bytes);
Picture DecodePictureFile(const std::string& path);

}  // namespace os
