// The parts of os/uninstall_entry.h that are the same on every system: the
// test seam, consulted before the system is asked.
#include "os/uninstall_entry.h"

#include <utility>

namespace os {

namespace {

UninstallEntryOverride& Replacement() {
  static UninstallEntryOverride replacement;
  return replacement;
}

}  // namespace

void OverrideUninstallEntries(UninstallEntryOverride replacement) {
  Replacement() = std::move(replacement);
}

Status WriteUninstallEntry(const std::string& name, const UninstallEntry& entry) {
  if (Replacement().write) return Replacement().write(name, entry);
  return SystemWriteUninstallEntry(name, entry);
}

Status RemoveUninstallEntry(const std::string& name) {
  if (Replacement().remove) return Replacement().remove(name);
  return SystemRemoveUninstallEntry(name);
}

}  // namespace os
