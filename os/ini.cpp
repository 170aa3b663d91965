/*
 * Splits INI text into lines and classifies each without copying. Line texts, names and values are
 * views into the caller's bytes, which must outlive them. ParseLine trims a line, then tries
 * SectionOf before KeyOf, so test order settles ambiguous lines.
 */
#include "os/ini.h"

namespace os::ini {

std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t i = bytes.find_first_of("\r\n", start);
    if (i == std::string_view::npos) {
      lines.push_back({bytes.substr(start), {}});
      break;
    }
    // CR LF counts as one end: "a\r\nb" gives "a" and "b" with no empty line between, and a final
    // line end adds no further line.
    const size_t end_len =
        (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    lines.push_back({bytes.substr(start, i - start), bytes.substr(i, end_len)});
    start = i + end_len;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
  // would be trimmed.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return Trim(line.substr(1, line.size() - 2));
}

std::optional<Key> KeyOf(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Key{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

ParsedLine ParseLine(std::string_view line) {
  line = Trim(line);
  if (line.empty()) return {};
  if (line.front() == ';') return {LineKind::Comment, {}, {}};
  // Headers come before keys, so "[a=b]" opens section "a=b".
  if (const auto section = SectionOf(line)) return {LineKind::Section, *section, {}};
  if (const auto key = KeyOf(line)) return {LineKind::Key, key->name, key->value};
  return {LineKind::Other, {}, {}};
}

}  // namespace os::ini
