// os/picture.h's JPEG writer on Windows: none.  The system's writers (WIC,
// GDI+) make other bytes than the Linux packer's, so a banner converted on
// Windows would make another package than the same input on Linux; the
// packager is asked for a JPEG instead.
#include "os/picture.h"

namespace os {

Result<std::string> EncodeJpeg(const Picture& /*picture*/) {
  return Error(Utf8("this packer converts no pictures on Windows"));
}

}  // namespace os
