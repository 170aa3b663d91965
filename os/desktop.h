// The user's desktop: where shortcuts go, and opening files as the desktop
// does.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "os/error.h"

namespace os {

// The user's desktop folder, or nothing when none can be found.  Fails when
// the system's record of it is unusable.
Result<std::optional<std::string>> DesktopFolder();

// Asks the desktop to open the file with its default application; the
// outcome is not reported.
void OpenWithDefaultApplication(const std::string& path);

// Asks the desktop to open `uri` (a web page, a mail address, a file) with
// the application it has for it; fails with the desktop's reason when it
// has none or that cannot start.
Status OpenUri(const std::string& uri);

// Marks a launcher file trusted, as GNOME's desktop asks before it starts
// one (besides the execute bit).  Nothing where no metadata service runs
// or GIO is not installed, and on Windows; not reported.
void MarkLauncherTrusted(const std::string& path);

// Test seam: stands in for the first two functions above while set (an empty
// member restores the real one).
struct DesktopOverride {
  std::function<std::optional<std::string>()> desktop_folder;
  std::function<void(const std::string&)> open;
};
void OverrideDesktop(DesktopOverride replacement);
// Test seam: stands in for OpenUri while set (an empty one restores it).
void OverrideOpenUri(std::function<Status(const std::string&)> replacement);

}  // namespace os
