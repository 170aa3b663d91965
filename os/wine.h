// Wine and Proton: the prefix a Windows game on this system lives in, the
// Wine that may run in it, and Windows programs started through it.
//
// A prefix is a folder holding a Windows system's registry (system.reg) and
// its drive C: (drive_c).  Plain Wine, Lutris and Bottles keep the game
// inside one; Steam keeps a Proton game in <library>/steamapps/common and
// its prefix in <library>/steamapps/compatdata/<app id>/pfx.  A prefix made
// by one Proton build is only ever touched by that build: another Wine would
// upgrade it and can break the game.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/process.h"

namespace os {

struct WinePrefix {
  std::string path;       // the prefix folder, without a trailing separator
  std::string steam_app;  // a Proton prefix: the Steam app id; else ""
  std::string compat;     // a Proton prefix: compatdata/<app id>; else ""
};

// The prefix a destination (an absolute path, which need not exist yet)
// belongs to:
// - an ancestor folder drive_c whose parent holds system.reg (that parent);
// - a folder below <library>/steamapps/common/<installdir>, where
//   <library>/steamapps/appmanifest_<id>.acf names that installdir and
//   <library>/steamapps/compatdata/<id>/pfx exists (that pfx).
// Nothing otherwise.  Links in the existing part of the path are resolved
// first.
std::optional<WinePrefix> FindWinePrefix(const std::string& destination);

// The Wine program to run in a prefix, or "" when there is none that may:
// - a Proton prefix: the Proton build its compatdata/<id>/config_info names
//   (<proton>/files/bin/wine, or dist/bin/wine of older builds), never the
//   system's Wine;
// - any other prefix, or none: "wine" on the search path (then "wine64").
std::string FindWine(const std::optional<WinePrefix>& prefix);

// The Windows path Wine gives a Linux path: below the prefix's drive_c,
// "C:\..."; anything else through drive Z:, which Wine maps to "/".
std::string WindowsPath(const std::string& path, const std::optional<WinePrefix>& prefix);

// A Windows program started through `wine` (from FindWine), in the prefix
// when there is one (WINEPREFIX set), with the arguments given.  The
// command's line reads as a user would type it.
Command WineCommand(const std::string& wine, const std::optional<WinePrefix>& prefix,
                    const std::string& program, const std::vector<std::string>& arguments);

// Starts a command in `folder` without waiting for it: a game started at
// the end of an installation runs on after the installer ends.  False when
// it cannot be started.
bool StartDetached(const Command& command, const std::string& folder);

}  // namespace os
