// Errors raised by the platform.  A handler that meets one stops; the window
// layer reports it in the error box (see ui::Application::Dispatch).
#pragma once

#include <exception>
#include <string>

#include "os/text.h"

namespace os {

class Error : public std::exception {
 public:
  explicit Error(Text message) : message_(std::move(message)) {}
  const Text& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.bytes.c_str(); }

 private:
  Text message_;
};

// The runtime's text for an input/output error code (Windows numbering):
// "File not found" (2), "Invalid filename" (3), "Too many open files" (4),
// "File access denied" (5), "Read beyond end of file" (100), "Disk full"
// (101), "Invalid numeric input" (106), else "I/O error <code>".
std::string InOutErrorText(int code);

// The system's reason for an error number, in the native charset.
std::string SystemReason(int error_number);

}  // namespace os
