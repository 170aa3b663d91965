// Showing the bytes of a package's text safely, whatever their charset.
#pragma once

#include <string>
#include <string_view>

namespace check {

// Whether the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

// The bytes as readable UTF-8: well-formed UTF-8 stays as it is, any other
// byte from 0x80 up and every control character becomes \xNN, and a
// backslash-free text stays byte for byte what the installer reads.
std::string Printable(std::string_view bytes);

// The text as the contents of a JSON string (without the quotes).
std::string JsonEscape(std::string_view utf8);

}  // namespace check
