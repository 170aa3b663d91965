// The character set of a welcome page, and the page as UTF-8.
//
// Pages come from packagers on Windows, many written in Windows-1251
// without saying so.  The order in which the page's bytes are read:
//   1. a byte-order mark (UTF-8, UTF-16 LE or BE);
//   2. a charset declared in the page's head: <meta charset="..."> or
//      <meta http-equiv="Content-Type" content="...; charset=...">, looked
//      for in the first 1024 bytes, as browsers do;
//   3. UTF-8, when the bytes are valid UTF-8;
//   4. Windows-1251 otherwise.
// A declared charset the system cannot convert falls through to 3 and 4.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// The charset named by a <meta> in the first 1024 bytes, lower-cased, or ""
// when there is none.
std::string DeclaredCharset(std::string_view bytes);

// The page's text as UTF-8 (bytes that do not convert become U+FFFD).
std::string PageToUtf8(std::string_view bytes);

// Windows-1251 to UTF-8 (0x98, which has no character, becomes U+FFFD).
std::string Windows1251ToUtf8(std::string_view bytes);

// Whether the page holds a <script> element (any letter case).
bool HasScript(std::string_view utf8);

}  // namespace ui
