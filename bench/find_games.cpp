// What finding the installed games costs, on a home folder laid out as a
// player's with three Steam libraries and five Wine prefixes:
//   find_games [<folder>]   builds the home in <folder> (a temporary one by
//                           default), then prints the milliseconds of each
//                           of 21 runs of the finder (the first with the
//                           system's caches cold only if they were), their
//                           median and their maximum.
// Not a timed test: the figure goes to the docs, the budget is 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/GameFinder.h"
#include "os/games.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Manifest(int app, const std::string& dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(app) + "\"\n\t\"installdir\"\t\t\"" +
         dir + "\"\n\t\"LastPlayed\"\t\t\"1700000000\"\n}\n";
}

// A library with 40 other games (each a folder of 30 files) and their
// Proton prefixes; `gothic` adds Gothic II.
void Library(const fs::path& library, bool gothic) {
  for (int i = 0; i < 40; ++i) {
    const std::string dir = "Game " + std::to_string(i);
    Write(library / "steamapps" / ("appmanifest_" + std::to_string(1000 + i) + ".acf"),
          Manifest(1000 + i, dir));
    for (int f = 0; f < 30; ++f)
      Write(library / "steamapps/common" / dir / ("data" + std::to_string(f) + ".pak"), "x");
    Write(library / "steamapps/compatdata" / std::to_string(1000 + i) / "pfx/system.reg", "WINE");
    fs::create_directories(library / "steamapps/compatdata" / std::to_string(1000 + i) /
                           "pfx/drive_c/Program Files");
  }
  if (gothic) {
    Write(library / "steamapps/appmanifest_39510.acf", Manifest(39510, "Gothic II"));
    Write(library / "steamapps/common/Gothic II/System/Gothic2.exe", "MZ");
  }
}

// A prefix with Windows' usual programs and 25 installed ones, each with
// a few folders.
void Prefix(const fs::path& prefix, bool gothic) {
  Write(prefix / "system.reg", "WINE REGISTRY Version 2\n");
  for (const char* programs : {"Program Files", "Program Files (x86)"}) {
    for (int i = 0; i < 25; ++i) {
      const fs::path program = prefix / "drive_c" / programs / ("Program " + std::to_string(i));
      for (int f = 0; f < 4; ++f) fs::create_directories(program / ("part" + std::to_string(f)));
      Write(program / "program.exe", "MZ");
    }
  }
  if (gothic) Write(prefix / "drive_c/GOG Games/Gothic II/System/Gothic2.exe", "MZ");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pelgar-find-games-bench";
  fs::remove_all(root);
  const fs::path home = root / "home";
  const fs::path steam = home / ".local/share/Steam";
  const std::vector<fs::path> libraries = {steam, root / "disk2/SteamLibrary",
                                           root / "disk3/SteamLibrary"};
  std::string list = "\"libraryfolders\"\n{\n";
  for (size_t i = 0; i < libraries.size(); ++i) {
    Library(libraries[i], i == 1);
    list += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libraries[i].string() +
            "\"\n\t}\n";
  }
  Write(steam / "steamapps/libraryfolders.vdf", list + "}\n");
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(steam, home / ".steam/steam");
  const std::vector<fs::path> prefixes = {
      home / ".wine", home / "Games/gothic-ii", home / "Games/Heroic/Prefixes/default/Risen",
      home / ".local/share/bottles/bottles/Games", home / ".PlayOnLinux/wineprefix/Gothic"};
  for (size_t i = 0; i < prefixes.size(); ++i) Prefix(prefixes[i], i == 1 || i == 4);

  os::OverrideGameSearchHome(home.string());
  std::vector<double> ms;
  size_t found = 0;
  for (int run = 0; run < 21; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const installer::FoundGames games =
        installer::FindGames(installer::InstallType::Gothic2NightOfTheRaven);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    found = games.games.size();
    std::printf("%.2f\n", ms.back());
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "games found %zu, median %.2f ms, max %.2f ms (3 Steam libraries, 5 prefixes + %d "
      "Proton prefixes)\n",
      found, sorted[sorted.size() / 2], sorted.back(), 120);
  fs::remove_all(root);
  return found == 3 ? 0 : 1;
}
