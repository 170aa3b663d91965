#include "settings/IniFiles.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "os/error.h"
#include "os/files.h"
#include "os/ini.h"
#include "os/profile.h"
#include "os/text.h"

namespace settings {

bool ReadAsWindows1251(std::string_view file_bytes, bool linux_rules) {
  return linux_rules && !os::IsUtf8(file_bytes);
}

os::Result<IniSnapshot> IniSnapshot::Read(const std::string& file_name, bool linux_rules) {
  IniSnapshot ini;
  if (!os::FileExists(file_name)) return ini;
  const os::FileContent content = os::ReadWholeFile(file_name);
  if (content.error != 0) return os::OpenError(file_name, content.error);
  // Windows-1251 keeps ASCII where it is, so the lines, sections and keys
  // are the same before and after the conversion.
  ini.Parse(ReadAsWindows1251(content.bytes, linux_rules) ? os::Windows1251ToUtf8(content.bytes)
                                                          : content.bytes);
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
  const std::optional<std::string> found = os::ReadProfileString(file_name_, section, ident);
  if (!found) return default_value;
  std::string value = found->size() > kMaxValue ? found->substr(0, kMaxValue) : *found;
  // An ASCII value reads the same in either charset; only one with other
  // bytes asks what the whole file is.
  if (linux_rules_ && !std::all_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const os::FileContent content = os::ReadWholeFile(file_name_);
    if (content.error == 0 && ReadAsWindows1251(content.bytes, true))
      value = os::Windows1251ToUtf8(value);
  }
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
