// Decoding pictures (the banner, the welcome page's pictures).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// The largest picture decoded: the banner shows 137 × 289 pixels and the
// welcome page 337 × 201 (scrolled, or a picture scaled down by the page),
// so a picture as large as a 4K screen, with room to spare, is taken, and
// one claiming more is refused before any of its pixels are held (a 161-byte
// JPEG may claim 65,500 × 65,500 pixels, 16 GB decoded).  At most 16,777,216
// pixels (64 MB decoded) and 8,192 a side.
inline constexpr std::int64_t kMaxPictureSide = 8192;
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{4096} * 4096;

struct PictureSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The size a picture's header claims, read without decoding it, for JPEG,
// PNG, GIF (its largest frame), BMP, WebP and icons (their largest image);
// nothing for another format or a header cut short.
std::optional<PictureSize> PictureSizeOf(std::string_view bytes);

// The error when a picture of `size` is larger than is decoded.
Status WithinPictureLimits(PictureSize size);

// Both fail with the decoder's message when the data is not a picture the
// system can read, and with WithinPictureLimits' when its header claims a
// size beyond the limits (the system's decoder is then not called).
Result<Picture> DecodePicture(std::string_view bytes);
Result<Picture> DecodePictureFile(const std::string& path);

// The system's decoder, which DecodePicture calls unless a test stands in.
// It refuses a picture beyond the limits before it holds its pixels, also
// in a format whose size PictureSizeOf does not read.
Result<Picture> DecodePictureBySystem(std::string_view bytes);

// The picture as a JPEG (quality 95), composed over white where it is
// transparent: the one kind of banner the Windows installer shows.  Fails
// where the system offers no JPEG writer to this program (Windows).
Result<std::string> EncodeJpeg(const Picture& picture);

// Test seam: stands in for the system's decoder while set (an empty
// function restores it).
void OverridePictureDecoder(std::function<Result<Picture>(std::string_view)> decoder);

}  // namespace os
