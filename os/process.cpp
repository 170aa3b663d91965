// The parts of os/process.h that are the same on every system.
#include "os/process.h"

#include <memory>

namespace os {

ProcessResult RunAndWait(const Command& command) {
  ProcessResult result;
  const std::unique_ptr<Child> child = Child::Start(command, &result.start_failure);
  if (child == nullptr) return result;
  return child->Wait();
}

}  // namespace os
