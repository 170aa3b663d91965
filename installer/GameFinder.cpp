#include "installer/GameFinder.h"

#include <algorithm>
#include <string_view>

#include "os/games.h"

namespace installer {

std::vector<std::string> SteamAppsOf(InstallType type) {
  switch (type) {
    case InstallType::Gothic:
      return {"65540"};
    case InstallType::Gothic2NightOfTheRaven:
      return {"39510"};
    case InstallType::Gothic3:
      return {"39500"};
    default:
      return {};
  }
}

FoundGames FindGames(InstallType type) {
  FoundGames found;
  if (type == InstallType::Simple || type == InstallType::Unrecognised) return found;
  os::GamePlaces places = os::FindGamePlaces(SteamAppsOf(type));
  const std::vector<std::string> apps = SteamAppsOf(type);
  std::vector<std::string> seen;
  for (std::string& prefix : places.prefixes) {
    // Steam makes a Proton prefix for every game it runs, each named
    // "pfx": only the game type's own are worth a place in the picker.
    const std::string_view path = prefix;
    const size_t id_end = path.rfind("/pfx");
    const size_t id_start = path.rfind('/', id_end == std::string_view::npos ? 0 : id_end - 1);
    if (id_end != std::string_view::npos && id_end + 4 == path.size() &&
        id_start != std::string_view::npos &&
        path.substr(0, id_start).ends_with("/steamapps/compatdata") &&
        std::find(apps.begin(), apps.end(), path.substr(id_start + 1, id_end - id_start - 1)) ==
            apps.end()) {
      continue;
    }
    std::string identity = os::FolderIdentity(prefix);
    if (identity.empty() || std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    seen.push_back(std::move(identity));
    found.prefixes.push_back(std::move(prefix));
  }
  seen.clear();
  for (os::GamePlace& place : places.folders) {
    // The game types take the folder itself; no product name is involved.
    if (!DestinationQualifies(type, place.folder, "")) continue;
    std::string identity = os::FolderIdentity(place.folder);
    if (identity.empty()) continue;
    const auto same = std::find(seen.begin(), seen.end(), identity);
    if (same != seen.end()) {
      FoundGame& first = found.games[static_cast<size_t>(same - seen.begin())];
      first.last_used = std::max(first.last_used, place.last_used);
      continue;
    }
    seen.push_back(std::move(identity));
    const std::int64_t written = os::NewestChange(place.folder);
    found.games.push_back({std::move(place.folder), std::max(place.last_used, written)});
  }
  std::stable_sort(
      found.games.begin(), found.games.end(),
      [](const FoundGame& a, const FoundGame& b) { return a.last_used > b.last_used; });
  return found;
}

}  // namespace installer
