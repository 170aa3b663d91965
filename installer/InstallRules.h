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

// Whether the emptiness warning applies (only to "simple" products).
inline bool WarnsBeforeAFullFolder(InstallType type) { return type == InstallType::Simple; }

}  // namespace installer
