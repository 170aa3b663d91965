// The parts of os/error.h that are the same on every system.
#include "os/error.h"

namespace os {

std::string InOutErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string SystemReason(int error_number, std::string_view subject) {
  std::string reason = SystemReason(error_number);
  for (size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at)) {
    reason.replace(at, 2, subject);
    at += subject.size();
  }
  return reason;
}

}  // namespace os
