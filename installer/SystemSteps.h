// Where the systems differ in an installation: the step of a container and
// of the registry file, whether the package fits the destination, and what
// follows the shortcut and opens frun.  On Windows (installer/win32/
// SystemSteps.cpp) every container and the registry tool run as they are,
// there is no launcher, and frun opens as any file; elsewhere (installer/
// posix/SystemSteps.cpp) a Windows container is extracted or run through
// Wine (see installer/WindowsPackage.h).
#pragma once

#include <memory>
#include <string>

#include "installer/InstallRules.h"
#include "installer/Record.h"
#include "installer/RegistryRecord.h"
#include "installer/Sequence.h"
#include "installer/Step.h"
#include "os/error.h"
#include "settings/Settings.h"

namespace installer {

// Whether this system can install the package into the destination as the
// options ask, before anything is made or run: a Steam game whose prefix
// cannot be told is refused when a container must run through Wine or the
// registry file must go into the prefix (never the user's default prefix).
// The error names what is missing.
os::Status CheckPackageFits(const Sequence::Options& options, const settings::Settings& settings);

// Whether an installation that keeps its record also adds it to the
// system's list of installed programs (installer/UninstallEntry.h): on
// Windows, where the system keeps such a list.
#ifdef _WIN32
inline constexpr bool kAddsUninstallEntry = kKeepsARecord;
#else
inline constexpr bool kAddsUninstallEntry = false;
#endif

// How the destination reaches the steps: on Windows a Windows folder; here
// a Linux one, handed to a Windows program through Wine when a container of
// the options is one (see installer/InstallRules.h, PathRefusalOf).
PathStyle DestinationStyle(const Sequence::Options& options);

// The desktop launcher for a game in a prefix (besides the shortcut): for
// a target below the destination in a Wine or Proton prefix, written on the
// desktop; nothing otherwise.  With `uninstaller` (a copy of the installer
// kept with the installation's record), its "Uninstall" action runs it.
// Returns the launcher's path or "".
std::string CreateLauncherFor(const std::string& desktop_folder, const std::string& destination,
                              const settings::Settings& settings,
                              const std::string& uninstaller = "");

// Opens the file `frun` names once the installation is done: a Windows
// program in a prefix starts through Wine there, in its own folder; any
// other file opens with its default application.
void OpenWhenDone(const std::string& file, const std::string& destination);

// The steps of the sequence for a container (a bare name) and for the
// registry file, and what follows the shortcut and opens frun.
// With `record`, what the step changes in the destination is written into
// it: an extraction tells each change before it makes it, a program is
// compared before and after.
std::unique_ptr<Step> MakeContainerStep(const std::string& program, const std::string& destination,
                                        const settings::Settings& settings,
                                        RecordWriter* record = nullptr);
// With `record`, the registry keys the registry file touches are kept in
// it before the import (installer/RegistryRecord.h).
std::unique_ptr<Step> MakeRegistryStep(const std::string& destination,
                                       const settings::Settings& settings,
                                       RecordWriter* record = nullptr);

// The registry tool for an installation into `destination`, run as the
// import is run; nullptr where nothing can run it (no Wine for the
// destination's prefix, no reg program outside one).
std::unique_ptr<RegistryTool> MakeRegistryTool(const std::string& destination);

}  // namespace installer
