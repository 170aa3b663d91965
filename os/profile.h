// Profile (INI) files as the operating system reads and writes single keys.
#pragma once

#include <optional>
#include <string>

namespace os {

// The value of [section] key, or nothing when the file, section or key is
// missing.  Section and key names match without regard to letter case; the
// value is trimmed and loses one pair of enclosing quotes.
std::optional<std::string> ReadProfileString(const std::string& file, const std::string& section,
                                             const std::string& key);

// Sets [section] key=value, creating the file and the section when missing
// and keeping every other line byte for byte.  The file is replaced whole or
// not at all.  Returns false when it cannot be written.
bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace os
