// Steam's own files, read the same on every system: the libraries a Steam
// installation lists (libraryfolders.vdf) and what an app manifest
// (appmanifest_<id>.acf) says of an installed game.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The quoted strings of a Steam key-value file, in order ("\\" escapes the
// character after it).
std::vector<std::string> VdfStrings(std::string_view text);

// The library folders a libraryfolders.vdf names (its "path" values), as
// written there; on Windows with "\\" read as "\".
std::vector<std::string> SteamLibrariesListed(std::string_view text);

struct SteamManifest {
  std::string installdir;        // the game's folder below <library>/steamapps/common
  std::int64_t last_played = 0;  // seconds since 1970; 0 when never or not told
};
SteamManifest ReadSteamManifest(std::string_view text);

// The Steam folders of a user: each root (an installation's own folder) and
// the libraries its lists name, each once, roots first.  Read through
// ReadWholeFile, so a FIFO or a huge file in their place is passed over.
std::vector<std::string> SteamLibraries(const std::vector<std::string>& roots);

// The installed game's folder for a Steam app in one library, and when it
// was last played; nothing when the library holds no manifest for the app
// or the manifest names no folder.
struct SteamGame {
  std::string folder;
  std::int64_t last_played = 0;
};
std::vector<SteamGame> SteamGamesIn(const std::string& library,
                                    const std::vector<std::string>& apps);

}  // namespace os
