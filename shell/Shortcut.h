// Shortcuts to installed programs.
#pragma once

#include <string>

#include "os/error.h"

namespace shell {

// Saves a shortcut at link_file that starts target with arguments, shows
// description as its comment and runs in the target's folder (the folder part
// of target, ending in a separator; none when target has no folder part).
// All strings are native (the ANSI code page on Windows, the locale's charset
// elsewhere).  A shortcut is a convenience, so one that cannot be saved is
// silently left out: no message, and no partial or temporary file left
// behind.  So is one with a string longer than the file can hold (65,535
// UTF-16 code units; see shell/ShellLink.h).  Only a Windows shell that
// cannot make its link object at all fails, with the system's reason.
os::Status CreateShortcut(const std::string& target, const std::string& link_file,
                          const std::string& description, const std::string& arguments);

}  // namespace shell
