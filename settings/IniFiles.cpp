#include "settings/IniFiles.h"

#include <charconv>
#include <cstdint>

#include "os/error.h"
#include "os/files.h"
#include "os/ini.h"
#include "os/profile.h"

namespace settings {

os::Result<IniSnapshot> IniSnapshot::Read(const std::string& file_name) {
  IniSnapshot ini;
  if (!os::FileExists(file_name)) return ini;
  const os::FileContent content = os::ReadWholeFile(file_name);
  if (content.error != 0) return os::OpenError(file_name, content.error);
  ini.Parse(content.bytes);
  return ini;
}

IniSnapshot IniSnapshot::FromText(std::string_view text) {
  IniSnapshot ini;
  ini.Parse(text);
  return ini;
}

void IniSnapshot::Parse(std::string_view text) {
  using os::ini::LineKind;
  for (const os::ini::Line& l : os::ini::SplitLines(text)) {
    const os::ini::ParsedLine line = os::ini::ParseLine(l.text);
    if (line.kind == LineKind::Section) {
      sections_.push_back({std::string(line.name), {}});
      continue;
    }
    if (sections_.empty()) continue;  // before the first section
    // A line without "=" is never matched by a lookup.
    if (line.kind == LineKind::Key) {
      sections_.back().keys.emplace_back(std::string(line.name), std::string(line.value));
    }
  }
}

std::string IniSnapshot::ReadString(std::string_view section, std::string_view ident,
                                    const std::string& default_value) const {
  // The last section of a name hides earlier ones; within it the last
  // occurrence of a key wins.
  for (auto s = sections_.rbegin(); s != sections_.rend(); ++s) {
    if (!os::ini::SameName(s->name, section)) continue;
    for (auto k = s->keys.rbegin(); k != s->keys.rend(); ++k) {
      if (os::ini::SameName(k->first, ident)) return k->second;
    }
    return default_value;
  }
  return default_value;
}

int IniSnapshot::ReadInteger(std::string_view section, std::string_view ident,
                             int default_value) const {
  return ParseInteger(ReadString(section, ident, std::string())).value_or(default_value);
}

std::optional<int> ParseInteger(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Up to 32 bits, as a signed integer holds them.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(first + 2, last, value, 16);
    if (error != std::errc() || end != last) return std::nullopt;
    return static_cast<int>(value);
  }
  if (!text.empty() && text.front() == '+') {
    if (++first != last && *first == '-') return std::nullopt;
  }
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value, 10);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& default_value) const {
  std::string value = os::ReadProfileString(file_name_, section, ident).value_or(default_value);
  if (value.size() > kMaxValue) value.resize(kMaxValue);
  return value;
}

os::Status ProfileFile::WriteInteger(const std::string& section, const std::string& ident,
                                     int value) const {
  if (!os::WriteProfileString(file_name_, section, ident, std::to_string(value))) {
    return os::Error(os::Native("Unable to write to " + file_name_));
  }
  return {};
}

}  // namespace settings
