// The current user's entry in the system's list of installed programs (on
// Windows, a key below kUninstallEntries in HKEY_CURRENT_USER, which needs
// no administrator rights), through which the user finds and undoes an
// installation.  Other systems keep no such list: writing fails there and
// removing finds nothing to remove.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "os/error.h"

namespace os {

// The key of every entry, below HKEY_CURRENT_USER.
inline constexpr char kUninstallEntries[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// An entry's values, in the system's own text (as paths and settings are).
struct UninstallEntry {
  std::string display_name;            // DisplayName: what the list shows
  std::string uninstall_string;        // UninstallString: the command it runs
  std::string quiet_uninstall_string;  // QuietUninstallString: the same, unattended
  std::string install_location;        // InstallLocation
  std::string display_icon;            // DisplayIcon: a program whose icon it shows
  // EstimatedSize, in KiB; left out when nothing.  NoModify and NoRepair
  // are always 1: an installation is undone, never changed.
  std::optional<std::uint32_t> estimated_size_kib;
};

// Writes the entry `name` (a single key name) with its values, making the key
// when missing; fails with the system's reason.
Status WriteUninstallEntry(const std::string& name, const UninstallEntry& entry);

// Removes the entry `name` and its values; an entry that is not there is
// removed already.  Fails with the system's reason.
Status RemoveUninstallEntry(const std::string& name);

// Test seam: stands in for the two functions above while set (an empty
// member restores the real one).
struct UninstallEntryOverride {
  std::function<Status(const std::string&, const UninstallEntry&)> write;
  std::function<Status(const std::string&)> remove;
};
void OverrideUninstallEntries(UninstallEntryOverride replacement);

// Each system's own functions, behind the seam: only os/uninstall_entry.cpp
// calls these.
Status SystemWriteUninstallEntry(const std::string& name, const UninstallEntry& entry);
Status SystemRemoveUninstallEntry(const std::string& name);

}  // namespace os
