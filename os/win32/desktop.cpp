// os/desktop.h on Windows: the "Desktop" value the shell keeps for the
// user, with the shell's own answer when that value is missing, and the
// shell's default action for opening files.
#include <windows.h>

#include <shlobj.h>

#include "os/desktop.h"
#include "os/desktop_system.h"
#include "os/error.h"

namespace os {

namespace {

constexpr const char* kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kDesktopValue = "Desktop";

// The "Desktop" value: "" when it is missing.  Raises for a value that is
// not text.
Result<std::string> ReadDesktopValue() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return std::string();
  }
  DWORD type = 0;
  DWORD size = 0;
  LONG status = RegQueryValueExA(key, kDesktopValue, nullptr, &type, nullptr, &size);
  std::string value;
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    value.resize(size);
    status = RegQueryValueExA(key, kDesktopValue, nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data()), &size);
    value.resize(status == ERROR_SUCCESS ? size : 0);
  }
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) {
    return Error(Native(std::string("Invalid data type for '") + kDesktopValue + "'"));
  }
  // The stored text may or may not carry its terminating zero.
  if (const auto zero = value.find('\0'); zero != std::string::npos) value.resize(zero);
  if (type == REG_EXPAND_SZ && !value.empty()) {
    char expanded[MAX_PATH];
    const DWORD n = ExpandEnvironmentStringsA(value.c_str(), expanded, MAX_PATH);
    value = n > 0 && n <= MAX_PATH ? std::string(expanded) : std::string();
  }
  return value;
}

}  // namespace

Result<std::optional<std::string>> SystemDesktopFolder() {
  Result<std::string> folder = ReadDesktopValue();
  if (!folder) return folder.error();
  if (!folder->empty()) return std::optional(std::move(*folder));
  // No value: the shell knows where the desktop is.
  char path[MAX_PATH] = {};
  if (SUCCEEDED(
          SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path)) &&
      path[0] != '\0') {
    return std::optional(std::string(path));
  }
  return std::optional<std::string>();
}

void SystemOpenWithDefaultApplication(const std::string& path) {
  // Owned by whichever of our windows the user is working in.
  ShellExecuteA(GetActiveWindow(), nullptr, path.c_str(), nullptr, nullptr, SW_SHOW);
}

Status SystemOpenUri(const std::string& uri) {
  const auto done = reinterpret_cast<INT_PTR>(
      ShellExecuteA(GetActiveWindow(), nullptr, uri.c_str(), nullptr, nullptr, SW_SHOW));
  if (done > 32) return {};
  return Error(Native("Cannot open " + uri));
}

// Windows asks for no such mark.
void MarkLauncherTrusted(const std::string& /*path*/) {}

}  // namespace os
