// os/uninstall_entry.h on Windows: the current user's Uninstall key, in the
// registry view of the program's own bits (the list of installed programs
// shows the entries of both).
#include <windows.h>

#include "os/uninstall_entry.h"

namespace os {

namespace {

std::string KeyOf(const std::string& name) { return std::string(kUninstallEntries) + "\\" + name; }

Error Failed(LONG status) { return Error(Native(SystemReason(static_cast<int>(status)))); }

LONG SetText(HKEY key, const char* value, const std::string& text) {
  return RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG SetNumber(HKEY key, const char* value, DWORD number) {
  return RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                        sizeof number);
}

}  // namespace

Status SystemWriteUninstallEntry(const std::string& name, const UninstallEntry& entry) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(name).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return Failed(status);
  const struct {
    const char* value;
    const std::string& text;
  } texts[] = {
      {"DisplayName", entry.display_name},
      {"UninstallString", entry.uninstall_string},
      {"QuietUninstallString", entry.quiet_uninstall_string},
      {"InstallLocation", entry.install_location},
      {"DisplayIcon", entry.display_icon},
  };
  for (const auto& t : texts) {
    if (status == ERROR_SUCCESS) status = SetText(key, t.value, t.text);
  }
  if (status == ERROR_SUCCESS) status = SetNumber(key, "NoModify", 1);
  if (status == ERROR_SUCCESS) status = SetNumber(key, "NoRepair", 1);
  if (status == ERROR_SUCCESS && entry.estimated_size_kib)
    status = SetNumber(key, "EstimatedSize", *entry.estimated_size_kib);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? Status() : Failed(status);
}

Status SystemRemoveUninstallEntry(const std::string& name) {
  // The entry holds values only: removing the key removes them.  A key
  // below it (none of ours) would make the removal fail, never go with it.
  const LONG status = RegDeleteKeyA(HKEY_CURRENT_USER, KeyOf(name).c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return Failed(status);
}

}  // namespace os
