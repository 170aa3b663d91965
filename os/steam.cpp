#include "os/steam.h"

#include <algorithm>
#include <cctype>

#include "os/files.h"

namespace os {

namespace {

bool SameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The folder without the separators it ends in, a root excepted.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') &&
         !(path.size() == 3 && path[1] == ':'))
    path.pop_back();
  return path;
}

}  // namespace

std::vector<std::string> VdfStrings(std::string_view text) {
  std::vector<std::string> strings;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::string s;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      s += text[i];
    }
    strings.push_back(std::move(s));
  }
  return strings;
}

std::vector<std::string> SteamLibrariesListed(std::string_view text) {
  const std::vector<std::string> strings = VdfStrings(text);
  std::vector<std::string> libraries;
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    if (!SameKey(strings[i], "path") || strings[i + 1].empty()) continue;
    libraries.push_back(WithoutTrailingSeparators(strings[i + 1]));
    ++i;
  }
  return libraries;
}

SteamManifest ReadSteamManifest(std::string_view text) {
  const std::vector<std::string> strings = VdfStrings(text);
  SteamManifest manifest;
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    if (SameKey(strings[i], "installdir") && manifest.installdir.empty()) {
      manifest.installdir = strings[i + 1];
    } else if (SameKey(strings[i], "LastPlayed")) {
      const std::string& value = strings[i + 1];
      std::int64_t seconds = 0;
      bool digits = !value.empty() && value.size() <= 12;
      for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) seconds = seconds * 10 + (c - '0');
      }
      if (digits) manifest.last_played = seconds;
    }
  }
  // A name that leaves common/ is no game folder of this library.
  const std::string& dir = manifest.installdir;
  if (dir == "." || dir == ".." || dir.find_first_of("/\\") != std::string::npos)
    manifest.installdir.clear();
  return manifest;
}

std::vector<std::string> SteamLibraries(const std::vector<std::string>& roots) {
  std::vector<std::string> libraries;
  const auto add = [&](std::string library) {
    library = WithoutTrailingSeparators(std::move(library));
    if (library.empty() || !DirectoryExists(library)) return;
    if (std::find(libraries.begin(), libraries.end(), library) == libraries.end())
      libraries.push_back(std::move(library));
  };
  for (const std::string& root : roots) add(root);
  for (const std::string& root : roots) {
    for (const char* list : {"steamapps", "config"}) {
      const std::string path =
          JoinPath(JoinPath(WithoutTrailingSeparators(root), list), "libraryfolders.vdf");
      const FileContent content = ReadWholeFile(path, std::uint64_t{1} << 20);
      if (content.error != 0) continue;
      for (std::string& library : SteamLibrariesListed(content.bytes)) add(std::move(library));
    }
  }
  return libraries;
}

std::vector<SteamGame> SteamGamesIn(const std::string& library,
                                    const std::vector<std::string>& apps) {
  std::vector<SteamGame> games;
  const std::string steamapps = JoinPath(library, "steamapps");
  for (const std::string& app : apps) {
    const FileContent content =
        ReadWholeFile(JoinPath(steamapps, "appmanifest_" + app + ".acf"), std::uint64_t{1} << 20);
    if (content.error != 0) continue;
    const SteamManifest manifest = ReadSteamManifest(content.bytes);
    if (manifest.installdir.empty()) continue;
    games.push_back(
        {JoinPath(JoinPath(steamapps, "common"), manifest.installdir), manifest.last_played});
  }
  return games;
}

}  // namespace os
