// The parts of os/picture.h that are the same on every system.
#include "os/picture.h"

#include "os/error.h"
#include "os/files.h"

namespace os {

namespace {

// Returns a reference so that OverridePictureDecoder sets the object DecodePicture tests; it is
// built at the first call, whatever the static initialization order.
std::function<Result<Picture>(std::string_view)>& Replacement() {
  static std::function<Result<Picture>(std::string_view)> decoder;
  return decoder;
}

}  // namespace

void OverridePictureDecoder(std::function<Result<Picture>(std::string_view)> decoder) {
  Replacement() = std::move(decoder);
}

Result<Picture> DecodePicture(std::string_view bytes) {
  return Replacement() ? Replacement()(bytes) : DecodePictureBySystem(bytes);
}

Result<Picture> DecodePictureFile(const std::string& path) {
  const FileContent content = ReadWholeFile(path);
  // A failed read returns here, so the caller gets the file's error, not a decoder's complaint.
  if (content.error != 0) return OpenError(path, content.error);
  return DecodePicture(content.bytes);
}

}  // namespace os
