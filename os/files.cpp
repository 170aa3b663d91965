// The parts of os/files.h that are the same on every system.
#include "os/files.h"

namespace os {

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  out += kPathSeparator;
  out += b;
  return out;
}

std::string FileErrorReason(int error) {
  switch (error) {
    case kNotARegularFile:
      return "Not a regular file";
    case kFileTooLarge:
      return "Larger than " + std::to_string(kMaxFileSize >> 20) + " MB";
    default:
      return SystemReason(error);
  }
}

Error OpenError(const std::string& path, int error) {
  return Error(Native("Cannot open file \"" + path + "\". " + FileErrorReason(error)));
}

}  // namespace os
