// Which archive entry names may be written below a destination folder.
//
// One rule for the packager (pelgar-pack refuses to pack what a container
// would refuse) and for the container program that extracts on Windows.
// Header only and free of the standard library's run time, so that the
// container program, which links no C++ run time, can use it.
#pragma once

#include <string_view>

namespace os {

inline constexpr bool IsEntrySeparator(char c) { return c == '/' || c == '\\'; }

namespace entry_name_detail {

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

constexpr bool EqualsUpper(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != upper[i]) return false;
  }
  return true;
}

// Windows opens a device for these names, whatever extension follows
// ("con.txt" is the console) and whatever blanks stand before the dot.
constexpr bool IsDeviceName(std::string_view part) {
  size_t end = 0;
  while (end < part.size() && part[end] != '.') ++end;
  while (end > 0 && part[end - 1] == ' ') --end;
  const std::string_view stem(part.data(), end);  // substr could throw
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsUpper(stem, device)) return true;
  }
  const std::string_view prefix(stem.data(), stem.size() < 3 ? stem.size() : 3);
  if (stem.size() == 4 && (EqualsUpper(prefix, "COM") || EqualsUpper(prefix, "LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

// Characters no Windows file name holds; ':' would name a stream of a file.
constexpr bool IsForbiddenCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  for (char f : {'<', '>', ':', '"', '|', '?', '*'}) {
    if (c == f) return true;
  }
  return false;
}

}  // namespace entry_name_detail

// Why the entry must not be written below a destination, or nullptr when it
// may.  name is the stored name ('/' or '\' between folders; a trailing
// separator marks a folder).  Refused everywhere: no name, an absolute path,
// a drive letter, a ".." part.  With windows_rules, also what Windows would
// take for something else or cannot hold: device names (CON, NUL, COM1, ...
// with any extension), the characters <>:"|?* and control characters, and
// parts that end in a dot or a blank (Windows drops those, so two entries
// could land on one file).
constexpr const char* UnsafeEntryReason(std::string_view name, bool windows_rules) {
  using namespace entry_name_detail;
  if (name.empty()) return "an entry without a name";
  if (IsEntrySeparator(name[0])) return "an absolute path";
  if (name.size() >= 2 && Upper(name[0]) >= 'A' && Upper(name[0]) <= 'Z' && name[1] == ':')
    return "a drive letter";
  bool any_part = false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsEntrySeparator(name[end])) ++end;
    const std::string_view part(name.data() + start, end - start);
    if (part == "..") return "a path that leads out of the folder (\"..\")";
    if (!part.empty() && part != ".") {
      any_part = true;
      if (windows_rules) {
        if (IsDeviceName(part)) return "a name Windows reserves for a device";
        for (char c : part) {
          if (IsForbiddenCharacter(c)) return "a character Windows file names cannot hold";
        }
        if (part.back() == '.' || part.back() == ' ')
          return "a name ending in a dot or a blank, which Windows drops";
      }
    }
    start = end + 1;
  }
  if (!any_part) return "an entry without a name";
  return nullptr;
}

}  // namespace os
