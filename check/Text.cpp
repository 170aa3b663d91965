/*
 * Makes bytes of unknown charset fit for display and for JSON: Printable replaces what cannot be
 * shown with hex, and JsonEscape escapes text that is already UTF-8.
 */
#include "check/Text.h"

#include <cstdio>

#include "os/text.h"

namespace check {

namespace {

std::string Hex(unsigned char c) {
  char buffer[5];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
  return buffer;
}

}  // namespace

bool IsUtf8(std::string_view bytes) { return os::IsUtf8(bytes); }

std::string Printable(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const size_t n = os::Utf8SequenceLength(bytes);
    const auto c = static_cast<unsigned char>(bytes.front());
    // Control characters are valid one-byte sequences, so they need their own test. A bad byte is
    // consumed alone, and decoding resumes at the next one.
    if (n == 0 || c < 0x20 || c == 0x7F) {
      out += Hex(c);
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::string JsonEscape(std::string_view utf8) {
  std::string out;
  for (char ch : utf8) {
    // Unsigned, because where char is signed a byte of a UTF-8 sequence is negative and would pass
    // the c < 0x20 test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[7];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace check
