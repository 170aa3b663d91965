// os/temporary_copy.h where a running program's file can be removed: the
// program undoes the installation itself.
#include <cerrno>
#include <utility>

#include "os/temporary_copy.h"

namespace os {

Result<int> RunFromTemporaryCopy() { return Error(Native(SystemReason(ENOSYS))); }

void AfterStarterEnds(std::function<void()> removal) {
  const std::function<void()> now = std::move(removal);
  now();
}

void ReleaseStarter(int /*exit_code*/) {}

}  // namespace os
