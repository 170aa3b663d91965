// The parts of os/picture.h that are the same on every system.
#include "os/picture.h"

#include "os/error.h"
#include "os/files.h"

namespace os {

Picture DecodePictureFile(const std::string& path) {
  const FileContent content = ReadWholeFile(path);
  if (content.error != 0) throw OpenError(path, content.error);
  return DecodePicture(content.bytes);
}

}  // namespace os
