// The profile reader and writer on real files: reading any key of any file,
// and writing [main] language into any file, which must change that one line
// (or add it) and keep every other line byte for byte, leave no stray file,
// and be found again by both readers.
//
// Input: section 0x1F key 0x1F language value 0x1F file bytes.  Without the
// last field there is no file at all.
#include <fcntl.h>

#include <optional>

#include "fuzz.h"
#include "os/profile.h"
#include "settings/IniFiles.h"

namespace {

std::string ReadAll(const std::string& path) {
  const os::FileContent content = os::ReadWholeFile(path);
  FUZZ_CHECK(content.error == 0);
  return content.bytes;
}

void WriteAll(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  close(fd);
}

struct Line {
  std::string_view text;
  std::string_view end;  // "\n", "\r\n", "\r" or "" for a last line without one
  bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos) {
      lines.push_back({bytes, {}});
      break;
    }
    const size_t width = bytes.substr(at, 2) == "\r\n" ? 2 : 1;
    lines.push_back({bytes.substr(0, at), bytes.substr(at, width)});
    bytes.remove_prefix(at + width);
  }
  return lines;
}

bool IsLanguageLine(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = text.substr(0, eq);
  while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
  if (name.size() != 8) return false;
  for (size_t i = 0; i < 8; ++i) {
    if ((name[i] | 0x20) != "language"[i]) return false;
  }
  return true;
}

// `after` is `before` with one language line replaced, one inserted, or a
// [main] section appended; a last line without a line end may have gained
// one, and new line ends are the file's own.
void CheckOneLineChanged(std::string_view before, std::string_view after,
                         const std::string& entry) {
  const std::vector<Line> old_lines = Lines(before);
  const std::vector<Line> new_lines = Lines(after);
  size_t head = 0;
  while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) {
    ++head;
  }
  size_t tail = 0;
  while (tail < old_lines.size() - head && tail < new_lines.size() - head &&
         old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<Line> gone(old_lines.begin() + static_cast<ptrdiff_t>(head),
                         old_lines.end() - static_cast<ptrdiff_t>(tail));
  std::vector<Line> added(new_lines.begin() + static_cast<ptrdiff_t>(head),
                          new_lines.end() - static_cast<ptrdiff_t>(tail));
  const std::string_view eol = before.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  // The old last line that had no line end comes back with one.
  if (gone.size() == 1 && gone[0].end.empty() && tail == 0 && added.size() >= 2 &&
      added[0].text == gone[0].text) {
    FUZZ_CHECK(added[0].end == eol);
    gone.clear();
    added.erase(added.begin());
  }
  const bool last = tail == 0;
  if (gone.empty() && added.empty()) return;  // the same value was there already
  if (gone.size() == 1) {                     // replaced in place, keeping its line end
    FUZZ_CHECK(IsLanguageLine(gone[0].text));
    FUZZ_CHECK(added.size() == 1 && added[0].text == entry && added[0].end == gone[0].end);
  } else if (added.size() == 1) {  // inserted into the section
    FUZZ_CHECK(gone.empty() && added[0].text == entry);
    FUZZ_CHECK(added[0].end == eol || (last && added[0].end.empty()));
  } else {  // a new section at the end
    FUZZ_CHECK(gone.empty() && last && added.size() == 2);
    FUZZ_CHECK(added[0] == (Line{"[main]", eol}) && added[1] == (Line{entry, eol}));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::RemoveScratchAtExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = fuzz::Fields(data, size, 4);
  if (fields.size() < 3) return -1;
  const std::string& section = fields[0];
  const std::string& key = fields[1];
  const int language = settings::ParseInteger(fields[2]).value_or(static_cast<int>(size) - 256);
  const bool has_file = fields.size() == 4;
  const std::string before = has_file ? fields[3] : std::string();

  fuzz::ClearScratch();
  const std::string file = os::JoinPath(fuzz::Scratch(), "Pelgar.ini");
  if (has_file) WriteAll(file, before);

  // Reading: a value never spans lines, and the reader's cut holds.
  if (const auto value = os::ReadProfileString(file, section, key)) {
    FUZZ_CHECK(value->find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(has_file);
  }
  FUZZ_CHECK(settings::ProfileFile(file).ReadString(section, key, "").size() <=
             settings::ProfileFile::kMaxValue);

  // Writing the language.
  const std::string value = std::to_string(language);
  FUZZ_CHECK(settings::ProfileFile(file).WriteInteger("main", "language", language).ok());
  const std::string after = ReadAll(file);
  FUZZ_CHECK(fuzz::Listing(fuzz::Scratch()) == std::set<std::string>{"Pelgar.ini"});
  CheckOneLineChanged(before, after, "language=" + value);
  const auto ini = settings::IniSnapshot::Read(file);
  FUZZ_CHECK(ini.ok());
  FUZZ_CHECK(ini->ReadString("main", "language", "") == value);
  FUZZ_CHECK(ini->ReadInteger("main", "language", ~language) == language);
  FUZZ_CHECK(os::ReadProfileString(file, "main", "language") == value);

  // Writing the same again changes nothing.
  FUZZ_CHECK(settings::ProfileFile(file).WriteInteger("main", "language", language).ok());
  FUZZ_CHECK(ReadAll(file) == after);
  return 0;
}
