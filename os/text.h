// Text as the system knows it.
//
// The installer keeps its strings as 8-bit bytes in the system's own
// character set ("native": the ANSI code page on Windows, the locale's
// charset elsewhere): settings values, paths and system messages.  Its own
// captions are UTF-8 literals.  A Text remembers which of the two it holds so
// that each window backend can hand it to its toolkit correctly.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace os {

struct Text {
  std::string bytes;
  bool native = false;  // false: UTF-8

  friend bool operator==(const Text&, const Text&) = default;
};

inline Text Utf8(std::string s) { return {std::move(s), false}; }
inline Text Native(std::string s) { return {std::move(s), true}; }

// Native bytes to UTF-8. Bytes that do not convert become U+FFFD; the rest of
// the text is kept.
std::string NativeToUtf8(std::string_view native);

// Native bytes to UTF-16, as NativeToUtf8 replaces what does not convert.
std::u16string NativeToUtf16(std::string_view native);

// The text as UTF-16, whatever it holds.
std::u16string ToUtf16(const Text& t);

// The text as UTF-8, whatever it holds.
inline std::string ToUtf8(const Text& t) { return t.native ? NativeToUtf8(t.bytes) : t.bytes; }

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool IsUtf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence at the start of the bytes, or
// 0 when there is none.
size_t Utf8SequenceLength(std::string_view bytes);

// Windows-1251 text (the code page of Cyrillic Windows) as UTF-8; the one
// byte the code page leaves undefined becomes U+FFFD.
std::string Windows1251ToUtf8(std::string_view bytes);
// UTF-8 text as Windows-1251; false when it is not UTF-8 or holds a
// character the code page lacks.
bool Utf8ToWindows1251(std::string_view utf8, std::string& out);

#ifdef _WIN32
// UTF-8 text in the ANSI code page, what it cannot hold replaced as the
// system replaces it: a command line for a program started with it.
std::string Utf8ToNative(std::string_view utf8);
#endif

// Joins texts; mixing the two kinds yields UTF-8.
Text Concat(std::initializer_list<Text> parts);

}  // namespace os
