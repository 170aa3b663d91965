// What each install type makes of the folder the user picks, and when that
// destination may be installed into.  Shared by the window's Browse, the
// unattended mode and the package checker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/text.h"

namespace installer {

enum class InstallType { Simple, Gothic, Gothic2NightOfTheRaven, Gothic3, Unrecognised };

// The type an `itype` value names; the comparison is exact, letter case
// included.
InstallType InstallTypeOf(std::string_view itype);

// The destination for a picked folder: "simple" gets a folder named `fname`
// below it (appended with one separator, even to "" or a root), the game
// types take the folder itself.
std::string DestinationFor(InstallType type, const std::string& picked, const std::string& fname);

// Whether Install is offered for a destination: "simple" when a folder was
// picked (the destination is more than the separator and `fname`), a game
// type when the game's executable is found below the destination.  For an
// unrecognised type nothing is known (the caller leaves Install as it was).
bool DestinationQualifies(InstallType type, const std::string& destination,
                          const std::string& fname);

// The game's executable a game type looks for, for messages
// ("System/Gothic2.exe"); "" for the other types.
std::string GameExecutableOf(InstallType type);

// Why a game type refuses a folder, as the installer window says it while
// the folder stays refused ("No Gothic2.exe in the System folder of <folder>."),
// in English or Russian; none for "simple" and an unrecognised type.
std::optional<os::Text> RefusalOf(InstallType type, const std::string& folder, bool russian);

// How the destination reaches what installs into it: a Linux folder for
// Linux programs and the installer's own extraction, a Linux folder handed
// to a Windows program through Wine, or a Windows folder.
enum class PathStyle { kLinux, kLinuxThroughWine, kWindows };

// What keeps a product name or a destination from being installed into as
// asked.
enum class PathFault {
  kNone,
  kLeavesFolder,       // ".." parts that lead above the picked folder
  kSeparator,          // a separator in the name ("a/b", "/a", "a/../b"): not one name
  kWindowsCannotHold,  // a Windows path would read it as something else
};

// The product name `fname` as the folder a "simple" install makes below the
// picked one.  With `windows` (a Windows program is given the folder), also
// what Windows cannot hold: device names (CON, NUL, ...), < > : " | ? * and
// control characters, a dot or blank at the end.  "" is no fault (the
// picked folder itself).  The installer refuses kLeavesFolder and
// kWindowsCannotHold; the checker and the packager every fault.
PathFault ProductNameFault(std::string_view fname, bool windows);

// The destination as the programs that install into it receive it.  Under
// Wine a Linux name holding "\" or '"' would be cut into other folders, and
// each name must be one Windows can hold; a Windows folder cannot hold '"'
// (it would end the -o"..." argument).  A Linux folder has no such fault.
PathFault DestinationFault(std::string_view destination, PathStyle style);

// Why an installation into `destination` must not start, in the user's
// language: the product name of a "simple" install that leaves the picked
// folder or that a Windows program cannot hold, or a destination it cannot
// hold; none when it may.
std::optional<os::Text> PathRefusalOf(InstallType type, const std::string& destination,
                                      const std::string& fname, PathStyle style, bool russian);

// Whether the emptiness warning applies (only to "simple" products).
inline bool WarnsBeforeAFullFolder(InstallType type) { return type == InstallType::Simple; }

}  // namespace installer
