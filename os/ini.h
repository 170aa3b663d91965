// The line grammar of INI files, shared by the settings reader and our own
// profile functions so that both read a file the same way.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace os::ini {

struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\n", "\r\n", "\r" or "" for the last line
};

// Lines end at CR, LF or CR LF.
std::vector<Line> SplitLines(std::string_view bytes);

// Without leading and trailing blanks and control characters (every byte up
// to and including the space).
std::string_view Trim(std::string_view s);

// Section and key names match without regard to (ASCII) letter case.
bool SameName(std::string_view a, std::string_view b);

// The name of a section header "[name]" (trimmed, blanks around the line
// allowed), or nothing.
std::optional<std::string_view> SectionOf(std::string_view line);

struct Key {
  std::string_view name;   // trimmed text before the first "="
  std::string_view value;  // trimmed text after it
};
// A line holding "=", or nothing.
std::optional<Key> KeyOf(std::string_view line);

// What one line is to the settings reader.  Lines are trimmed first; an
// empty line and one starting with ";" are skipped; a header opens a
// section; a line holding "=" is a key; anything else is kept but never
// found by a lookup.
enum class LineKind { Blank, Comment, Section, Key, Other };
struct ParsedLine {
  LineKind kind = LineKind::Blank;
  std::string_view name;   // Section: the section's name; Key: the key's
  std::string_view value;  // Key: its value
};
ParsedLine ParseLine(std::string_view line);

}  // namespace os::ini
