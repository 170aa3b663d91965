// Each system's own desktop, behind the test seams of os/desktop.h: only
// os/desktop.cpp calls these.
#pragma once

#include <optional>
#include <string>

#include "os/error.h"

namespace os {

Result<std::optional<std::string>> SystemDesktopFolder();
void SystemOpenWithDefaultApplication(const std::string& path);
Status SystemOpenUri(const std::string& uri);

}  // namespace os
