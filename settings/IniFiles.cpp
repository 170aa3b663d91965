#include "settings/IniFiles.h"

#include <charconv>
#include <cstdint>

#include "os/error.h"
#include "os/files.h"
#include "os/profile.h"

namespace settings {

namespace {

// Blanks and control characters: every byte up to and including the space.
std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

TMemIniFile::TMemIniFile(const std::string& file_name) {
  if (!os::FileExists(file_name)) return;
  const os::FileContent content = os::ReadWholeFile(file_name);
  if (content.error != 0) {
    throw os::Error(
        os::Native("Cannot open file \"" + file_name + "\". " + os::SystemReason(content.error)));
  }
  Parse(content.bytes);
}

TMemIniFile TMemIniFile::FromText(std::string_view text) {
  TMemIniFile ini;
  ini.Parse(text);
  return ini;
}

void TMemIniFile::Parse(std::string_view text) {
  // Lines end at CR, LF or CR LF.
  while (!text.empty()) {
    const size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end);
    if (text.size() >= 2 && text[0] == '\r' && text[1] == '\n') {
      text.remove_prefix(2);
    } else if (!text.empty()) {
      text.remove_prefix(1);
    }

    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections_.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    if (sections_.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // kept by the original, never matched
    sections_.back().keys.emplace_back(std::string(Trim(line.substr(0, eq))),
                                       std::string(Trim(line.substr(eq + 1))));
  }
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident,
                                    const std::string& default_value) const {
  // The last section of a name hides earlier ones; within it the last
  // occurrence of a key wins.
  for (auto s = sections_.rbegin(); s != sections_.rend(); ++s) {
    if (!SameName(s->name, section)) continue;
    for (auto k = s->keys.rbegin(); k != s->keys.rend(); ++k) {
      if (SameName(k->first, ident)) return k->second;
    }
    return default_value;
  }
  return default_value;
}

int TMemIniFile::ReadInteger(std::string_view section, std::string_view ident,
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

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& default_value) const {
  std::string value = os::ReadProfileString(file_name_, section, ident).value_or(default_value);
  if (value.size() > kMaxValue) value.resize(kMaxValue);
  return value;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) const {
  if (!os::WriteProfileString(file_name_, section, ident, std::to_string(value))) {
    throw os::Error(os::Native("Unable to write to " + file_name_));
  }
}

}  // namespace settings
