// The two readers of the settings file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"

namespace settings {

// Reads the whole file when opened and answers lookups from memory; never
// writes.  A missing file (or a folder in its place) holds no sections; a
// file that exists but cannot be read fails with
// "Cannot open file "<path>". <reason>".
class IniSnapshot {
 public:
  static os::Result<IniSnapshot> Read(const std::string& file_name);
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
class ProfileFile {
 public:
  static constexpr size_t kMaxValue = 2047;  // the read buffer holds 2,048

  explicit ProfileFile(std::string file_name) : file_name_(std::move(file_name)) {}

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& default_value) const;
  // Fails with "Unable to write to <path>" when the file cannot be written.
  os::Status WriteInteger(const std::string& section, const std::string& ident, int value) const;

 private:
  std::string file_name_;
};

// Integer text as the in-memory reader reads it: "0x"/"0X" and at least one
// more character is hexadecimal, anything else signed decimal.
std::optional<int> ParseInteger(std::string_view text);

}  // namespace settings
