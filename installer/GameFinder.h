// The installed games of a package's type, found for the player: what the
// folder picker opens at and what an unattended install without
// --destination goes into.  A folder counts only when Browse would accept it
// (DestinationQualifies, the one rule of installer/InstallRules.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/InstallRules.h"

namespace installer {

struct FoundGame {
  std::string folder;
  std::int64_t last_used = 0;  // seconds since 1970: last played, or last written
};

struct FoundGames {
  std::vector<FoundGame> games;  // the most recently used first
  // Wine prefixes met (Linux), and the Proton prefixes of the type's own
  // Steam apps.
  std::vector<std::string> prefixes;
};

// The Steam app ids of a game type's game (none for "simple" and an
// unrecognised type): Gothic 65540, Gothic II: Gold Edition 39510,
// Gothic 3 39500.
std::vector<std::string> SteamAppsOf(InstallType type);

// Finds the games of the type (os/games.h says where it looks); nothing for
// a type that is no game's.  Each folder once however it was reached.
FoundGames FindGames(InstallType type);

}  // namespace installer
