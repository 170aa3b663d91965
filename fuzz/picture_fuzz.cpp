// The pictures' size path: arbitrary bytes as a banner or a page picture.
// The size read from the header must never be read past the input's end
// (the sanitizers see that) and must agree with the limits; a picture
// within them whose header names a small size is decoded by the system's
// decoder, whose size-prepared check then runs too, and must come back at
// most that large.
#include "fuzz.h"
#include "os/picture.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);  // its own allocation
  const std::optional<os::PictureSize> claimed = os::PictureSizeOf(bytes);
  if (claimed) {
    FUZZ_CHECK(claimed->width >= 0 && claimed->height >= 0);
    const bool within = os::WithinPictureLimits(*claimed).ok();
    FUZZ_CHECK(within ==
               (claimed->width <= os::kMaxPictureSide && claimed->height <= os::kMaxPictureSide &&
                claimed->width * claimed->height <= os::kMaxPicturePixels));
    // Decoding is slow: only small claims go on, which a mutated header
    // reaches often.
    if (!within || claimed->width * claimed->height > 256 * 256) return 0;
  }
  const os::Result<os::Picture> decoded = os::DecodePicture(bytes);
  if (decoded) {
    FUZZ_CHECK(decoded->width > 0 && decoded->height > 0);
    FUZZ_CHECK(os::WithinPictureLimits({decoded->width, decoded->height}).ok());
    FUZZ_CHECK(decoded->rgba.size() == size_t(decoded->width) * size_t(decoded->height) * 4);
  }
  return 0;
}
