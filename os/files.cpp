// The parts of os/files.h that are the same on every system.
#include "os/files.h"

namespace os {

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  out += kPathSeparator;
  out += b;
  return out;
}

}  // namespace os
