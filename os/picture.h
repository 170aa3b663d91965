// Decoding pictures (the banner).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top down
};

// Both fail with the decoder's message when the data is not a picture the
// system can read.
Result<Picture> DecodePicture(std::string_view bytes);
Result<Picture> DecodePictureFile(const std::string& path);

// The system's decoder, which DecodePicture calls unless a test stands in.
Result<Picture> DecodePictureBySystem(std::string_view bytes);

// Test seam: stands in for the system's decoder while set (an empty
// function restores it).
void OverridePictureDecoder(std::function<Result<Picture>(std::string_view)> decoder);

}  // namespace os
