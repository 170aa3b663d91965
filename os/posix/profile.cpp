// os/profile.h on POSIX: our own profile-file reader and writer, following
// the rules of the Windows profile functions that the installer relies on.
#include <strings.h>

#include <vector>

#include "os/files.h"
#include "os/profile.h"

namespace os {

namespace {

struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\n", "\r\n", "\r" or "" for the last line
};

std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t i = bytes.find_first_of("\r\n", start);
    if (i == std::string_view::npos) {
      lines.push_back({bytes.substr(start), {}});
      break;
    }
    const size_t end_len =
        (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    lines.push_back({bytes.substr(start, i - start), bytes.substr(i, end_len)});
    start = i + end_len;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The section name of a header line "[name]" (blanks around it allowed), or
// nothing.  This is the in-memory reader's rule: were "[main] ; note" a
// header here but not there, the language written into it would never be
// read back.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return Trim(line.substr(1, line.size() - 2));
}

struct KeyLine {
  std::string_view name;
  std::string_view value;
};

std::optional<KeyLine> KeyOf(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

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
  return WriteFileAtomically(file, out) == 0;
}

}  // namespace os
