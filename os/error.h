// Errors for the user, carried as values.  A handler that meets one stops
// and returns it; the window layer reports it in the error box (see
// ui::Application::Dispatch).  None is thrown out of the file that meets
// it: the shipped Windows program is built without exception support,
// which would cost it about a third of its size.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "os/text.h"

namespace os {

class Error {
 public:
  explicit Error(Text message) : message_(std::move(message)) {}
  const Text& message() const noexcept { return message_; }
  // The message's bytes, for logs and tests.
  const char* what() const noexcept { return message_.bytes.c_str(); }

 private:
  Text message_;
};

// A value, or the error that stopped the work that was to make it.  Made
// from either without a word, so that a function returns whichever it has.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  // Asking a failed result for its value is a fault of the program: it ends.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Nothing, or the error that stopped the work.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const { return error_.value(); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

// The runtime's text for an input/output error code (Windows numbering):
// "File not found" (2), "Invalid filename" (3), "Too many open files" (4),
// "File access denied" (5), "Read beyond end of file" (100), "Disk full"
// (101), "Invalid numeric input" (106), else "I/O error <code>".
std::string InOutErrorText(int code);

// The system's reason for an error number, in the native charset.
std::string SystemReason(int error_number);
// The same, with `subject` (what it is about, a program's name) where the
// system's text leaves a place for one ("Bad EXE format for %1").
std::string SystemReason(int error_number, std::string_view subject);

}  // namespace os
