// os/profile.h on POSIX: our own profile-file reader and writer.
//
// They read a file as the in-memory settings reader does (os/ini.h); where a
// file names a section or a key twice, the last one counts, so the language
// written here is always the one that reader finds again.
#include "os/profile.h"
#include "os/files.h"
#include "os/ini.h"

namespace os {

namespace {

using ini::KeyOf;
using ini::Line;
using ini::SameName;
using ini::SectionOf;
using ini::SplitLines;
using ini::Trim;

// Index range [first, last) of the lines of the last section so named.
struct Range {
  size_t header;
  size_t first;
  size_t last;
};

std::optional<Range> FindSection(const std::vector<Line>& lines, std::string_view section) {
  std::optional<Range> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i].text);
    if (!name || !SameName(*name, section)) continue;
    size_t j = i + 1;
    while (j < lines.size() && !SectionOf(lines[j].text)) ++j;
    found = Range{i, i + 1, j};
  }
  return found;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, Range r, std::string_view key) {
  std::optional<size_t> found;
  for (size_t i = r.first; i < r.last; ++i) {
    const auto k = KeyOf(lines[i].text);
    if (k && SameName(k->name, key)) found = i;
  }
  return found;
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::string& file, const std::string& section,
                                             const std::string& key) {
  const FileContent content = ReadWholeFile(file);
  if (content.error != 0) return std::nullopt;
  const auto lines = SplitLines(content.bytes);
  const auto range = FindSection(lines, section);
  if (!range) return std::nullopt;
  const auto at = FindKey(lines, *range, key);
  if (!at) return std::nullopt;
  std::string_view value = KeyOf(lines[*at].text)->value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
  if (DirectoryExists(file)) return false;
  FileContent content;
  if (FileExists(file)) {
    content = ReadWholeFile(file);
    if (content.error != 0) return false;
  }
  const std::string_view old = content.bytes;
  const auto lines = SplitLines(old);
  // New lines take the file's own line end.
  const std::string_view eol = old.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const std::string entry = key + "=" + value;

  // Byte offsets of each line's start, so untouched text is copied as is.
  auto offset_of = [&](size_t line) {
    return line < lines.size() ? static_cast<size_t>(lines[line].text.data() - old.data())
                               : old.size();
  };

  std::string out;
  const auto range = FindSection(lines, section);
  if (!range) {
    out.assign(old);
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += "[" + section + "]";
    out += eol;
    out += entry;
    out += eol;
  } else if (const auto at = FindKey(lines, *range, key)) {
    out.assign(old.substr(0, offset_of(*at)));
    out += entry;
    out += lines[*at].end.empty() ? std::string_view() : lines[*at].end;
    out += old.substr(offset_of(*at + 1));
  } else {
    // After the section's last non-blank line.
    size_t after = range->last;
    while (after > range->first && Trim(lines[after - 1].text).empty()) --after;
    const Line& prev = lines[after - 1];
    out.assign(old.substr(0, offset_of(after - 1) + prev.text.size()));
    out += prev.end.empty() ? eol : prev.end;
    out += entry;
    if (after < lines.size() || !prev.end.empty()) out += eol;
    out += old.substr(std::min(offset_of(after), old.size()));
  }
  return WriteFileAtomically(file, out, AtLink::kFollow) == 0;
}

}  // namespace os
