// Where the installed Windows games of this user may be: the folders a
// finder then judges by the install type's own rule (installer/GameFinder.h).
//
// POSIX: the user's Steam (native ~/.local/share/Steam and ~/.steam/steam,
// Flatpak ~/.var/app/com.valvesoftware.Steam/.local/share/Steam) with the
// libraries its libraryfolders.vdf lists, and the Wine prefixes in their
// usual places (~/.wine; Lutris ~/Games/<game>; Heroic
// ~/Games/Heroic/Prefixes[/default]/<game> and its games in ~/Games/Heroic;
// Bottles ~/.local/share/bottles/bottles/<bottle>, also under its Flatpak's
// ~/.var/app/com.usebottles.bottles/data; PlayOnLinux
// ~/.PlayOnLinux/wineprefix/<prefix>; Proton's
// <library>/steamapps/compatdata/<app id>/pfx), with each prefix's Program
// Files folders.
// Windows: Steam's folder from the registry and its libraries, GOG's
// registry entries of installed games, the install locations of the
// system's lists of installed programs, and the Program Files folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

struct GamePlace {
  std::string folder;          // a folder that may be an installed game's
  std::int64_t last_used = 0;  // seconds since 1970, when the place tells it (Steam); else 0
};

struct GamePlaces {
  std::vector<GamePlace> folders;  // in the order found, repeats possible
  // The Wine and Proton prefixes met (POSIX; none on Windows): places a
  // folder picker offers to go to.
  std::vector<std::string> prefixes;
};

// Looks in the places above; `steam_apps` are the Steam app ids whose
// manifests name the games' folders.  Reads only: nothing is created, no
// program is started.
GamePlaces FindGamePlaces(const std::vector<std::string>& steam_apps);

// The newest modification time (seconds since 1970) of the folder and of
// the entries directly in it (the folder reached through links, the
// entries not): when the game was last
// played or changed (its saves, its settings).  0 when it cannot be told.
std::int64_t NewestChange(const std::string& folder);

// What names one folder however it is reached (POSIX: its device and
// inode, links followed; Windows: its path in one letter case); "" when
// the folder is not there.
std::string FolderIdentity(const std::string& folder);

// Tests (POSIX): the home folder looked in instead of the user's ("" to
// restore).  Windows has no such seam: its tests write registry entries
// into the Wine prefix they run in.
void OverrideGameSearchHome(const std::string& home);

}  // namespace os
