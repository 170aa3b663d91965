// os/profile.h on Windows: the system's profile functions themselves.
#include <windows.h>

#include "os/profile.h"

#undef WriteProfileString  // ours, not the system's macro for win.ini

namespace os {

namespace {

constexpr DWORD kBuffer = 2048;  // values of up to 2,047 characters

std::string Read(const std::string& file, const std::string& section, const std::string& key,
                 const char* default_value) {
  char buffer[kBuffer];
  const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value, buffer,
                                           kBuffer, file.c_str());
  return std::string(buffer, n);
}

}  // namespace

std::optional<std::string> ReadProfileString(const std::string& file, const std::string& section,
                                             const std::string& key) {
  std::string value = Read(file, section, key, "");
  if (!value.empty()) return value;
  // Empty: either the key holds nothing or it is missing.  A second read with
  // another default tells the two apart.
  if (Read(file, section, key, "\x01") == "\x01") return std::nullopt;
  return value;
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
         FALSE;
}

}  // namespace os
