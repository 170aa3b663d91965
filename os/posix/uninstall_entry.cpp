// os/uninstall_entry.h where the system keeps no list of installed
// programs: nothing is written, and nothing is there to remove.
#include <cerrno>

#include "os/uninstall_entry.h"

namespace os {

Status SystemWriteUninstallEntry(const std::string& /*name*/, const UninstallEntry& /*entry*/) {
  return Error(Native(SystemReason(ENOSYS)));
}

Status SystemRemoveUninstallEntry(const std::string& /*name*/) { return {}; }

}  // namespace os
