// The two readers of the settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"

namespace settings {

// Whose rules read a settings file's text: the Linux installer's or the
// Windows installer's (the checker reads a package by its installer's).
#ifdef _WIN32
inline constexpr bool kLinuxRules = false;
#else
inline constexpr bool kLinuxRules = true;
#endif

// Whether a settings file's text is read as Windows-1251.  The Windows
// installer takes the bytes as they are (the ANSI code page).  The Linux
// installer reads UTF-8, and a file that is not valid UTF-8 was written on
// Windows: all its text is read as Windows-1251, the code page these
// packages are made in, and converted.  The decision is made for the whole
// file, not for each value: one editor wrote it in one charset, and a
// short Windows-1251 value ("\xD0\xB8", "Ри") can pass for UTF-8 by chance.
bool ReadAsWindows1251(std::string_view file_bytes, bool linux_rules = kLinuxRules);

// Reads the whole file when opened and answers lookups from memory; never
// writes.  A missing file (or a folder in its place) holds no sections; a
// file that exists but cannot be read fails with
// "Cannot open file "<path>". <reason>".
class IniSnapshot {
 public:
  static os::Result<IniSnapshot> Read(const std::string& file_name, bool linux_rules = kLinuxRules);
  static IniSnapshot FromText(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view ident,
                         const std::string& default_value) const;
  int ReadInteger(std::string_view section, std::string_view ident, int default_value) const;

 private:
  IniSnapshot() = default;
  void Parse(std::string_view text);

  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  std::vector<Section> sections_;
};

// Reads and writes single keys through the system's profile functions.
// Values are read as ReadAsWindows1251 says; `language` is written into
// the file's own bytes, whatever their charset.
class ProfileFile {
 public:
  static constexpr size_t kMaxValue = 2047;  // the read buffer holds 2,048

  explicit ProfileFile(std::string file_name, bool linux_rules = kLinuxRules)
      : file_name_(std::move(file_name)), linux_rules_(linux_rules) {}

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& default_value) const;
  // Fails with "Unable to write to <path>" when the file cannot be written.
  os::Status WriteInteger(const std::string& section, const std::string& ident, int value) const;

 private:
  std::string file_name_;
  bool linux_rules_;
};

// Integer text as the in-memory reader reads it: "0x"/"0X" and at least one
// more character is hexadecimal, anything else signed decimal.
std::optional<int> ParseInteger(std::string_view text);

}  // namespace settings
