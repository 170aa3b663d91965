// os/games.h on POSIX.
#include "os/games.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "os/files.h"
#include "os/steam.h"

namespace os {

namespace {

std::string g_home_override;

std::string Home() { return g_home_override.empty() ? g_get_home_dir() : g_home_override; }

// The folders directly inside `folder` (links to folders included), by
// name; hidden ones and "." and ".." left out.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    std::string path = JoinPath(folder, name);
    if (DirectoryExists(path)) found.push_back(std::move(path));
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// A Wine prefix: its registry beside its drive C:.
bool IsPrefix(const std::string& folder) {
  return FileExists(JoinPath(folder, "system.reg")) && DirectoryExists(JoinPath(folder, "drive_c"));
}

// The folders below a prefix's drive C: where Windows installers put
// games: the two Program Files, GOG's "GOG Games" and a plain "Games".
constexpr const char* kProgramFolders[] = {"Program Files", "Program Files (x86)", "GOG Games",
                                           "Games"};

// A folder that holds games: each folder in it, and each in those (a
// publisher's folder: "Program Files/JoWooD/Gothic 3").
void AddGamesIn(const std::string& folder, std::vector<GamePlace>& out) {
  for (const std::string& game : SubFolders(folder)) {
    out.push_back({game, 0});
    for (const std::string& inner : SubFolders(game)) out.push_back({inner, 0});
  }
}

}  // namespace

GamePlaces FindGamePlaces(const std::vector<std::string>& steam_apps) {
  GamePlaces places;
  const std::string home = Home();

  // Steam, native and Flatpak; ~/.steam/steam is usually a link to the
  // first, found once by identity below.
  std::vector<std::string> roots;
  for (const char* root : {"/.local/share/Steam", "/.steam/steam",
                           "/.var/app/com.valvesoftware.Steam/.local/share/Steam"})
    roots.push_back(home + root);
  std::vector<std::string> libraries;
  std::vector<std::string> seen;
  for (std::string& library : SteamLibraries(roots)) {
    std::string identity = FolderIdentity(library);
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    seen.push_back(std::move(identity));
    libraries.push_back(std::move(library));
  }

  // Wine prefixes in their usual places.
  std::vector<std::string> prefixes = {home + "/.wine"};
  for (const char* parent :
       {"/Games", "/Games/Heroic/Prefixes", "/Games/Heroic/Prefixes/default",
        "/.local/share/bottles/bottles", "/.var/app/com.usebottles.bottles/data/bottles/bottles",
        "/.PlayOnLinux/wineprefix"}) {
    for (std::string& folder : SubFolders(home + parent)) prefixes.push_back(std::move(folder));
  }
  // Proton's, one for each game Steam ran through it.
  for (const std::string& library : libraries) {
    for (const std::string& compat : SubFolders(library + "/steamapps/compatdata"))
      prefixes.push_back(compat + "/pfx");
  }

  for (const std::string& library : libraries) {
    for (const SteamGame& game : SteamGamesIn(library, steam_apps))
      places.folders.push_back({game.folder, game.last_played});
  }
  for (const std::string& prefix : prefixes) {
    if (!IsPrefix(prefix)) continue;
    places.prefixes.push_back(prefix);
    for (const char* programs : kProgramFolders)
      AddGamesIn(prefix + "/drive_c/" + programs, places.folders);
  }
  // Heroic puts a Windows game from GOG beside its prefixes, Lutris may put
  // one straight into ~/Games.
  AddGamesIn(home + "/Games/Heroic", places.folders);
  for (const std::string& folder : SubFolders(home + "/Games"))
    places.folders.push_back({folder, 0});
  return places;
}

std::int64_t NewestChange(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return 0;
  std::int64_t newest = st.st_mtime;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return newest;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      newest = std::max<std::int64_t>(newest, st.st_mtime);
  }
  closedir(dir);
  return newest;
}

std::string FolderIdentity(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void OverrideGameSearchHome(const std::string& home) { g_home_override = home; }

}  // namespace os
