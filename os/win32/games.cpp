// os/games.h on Windows.  Paths are the system's ANSI text, as everywhere in
// the program; the registry is read through both of its views, since this
// 32-bit program would otherwise see only the 32-bit one.
#include "os/games.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "os/files.h"
#include "os/steam.h"

namespace os {

namespace {

constexpr REGSAM kViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};

// A string value of a key, "" when it is not there or not a string.
std::string ReadString(HKEY root, const char* path, const char* value, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
  std::string out;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size < 32768) {
    std::string buffer(size, '\0');
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) == ERROR_SUCCESS) {
      buffer.resize(std::min<size_t>(size, buffer.size()));
      while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
      out = buffer;
    }
  }
  RegCloseKey(key);
  return out;
}

// The value `value` of every sub-key of `path`, in both views.
void ReadEachSubKey(HKEY root, const char* path, const char* value, std::vector<std::string>& out) {
  for (REGSAM view : kViews) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD length = sizeof name;
      const LONG status = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) break;
      const std::string sub = std::string(path) + "\\" + name;
      std::string found = ReadString(root, sub.c_str(), value, view);
      if (!found.empty()) out.push_back(std::move(found));
    }
    RegCloseKey(key);
  }
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> found;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == ".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      continue;
    found.push_back(folder + "\\" + name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(found.begin(), found.end());
  return found;
}

void AddGamesIn(const std::string& folder, std::vector<GamePlace>& out) {
  for (const std::string& game : SubFolders(folder)) {
    out.push_back({game, 0});
    for (const std::string& inner : SubFolders(game)) out.push_back({inner, 0});
  }
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::int64_t UnixTime(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // 100 ns ticks since 1601; 11644473600 s lie between 1601 and 1970.
  return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

}  // namespace

GamePlaces FindGamePlaces(const std::vector<std::string>& steam_apps) {
  GamePlaces places;

  // Steam: the user's SteamPath (written with "/"), or the machine's
  // InstallPath.
  std::vector<std::string> roots;
  for (std::string root :
       {ReadString(HKEY_CURRENT_USER, "Software\\Valve\\Steam", "SteamPath", 0),
        ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Valve\\Steam", "InstallPath", KEY_WOW64_32KEY),
        ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Valve\\Steam", "InstallPath", KEY_WOW64_64KEY)}) {
    std::replace(root.begin(), root.end(), '/', '\\');
    if (!root.empty()) roots.push_back(WithoutTrailingSeparator(root));
  }
  for (const std::string& library : SteamLibraries(roots)) {
    for (const SteamGame& game : SteamGamesIn(library, steam_apps))
      places.folders.push_back({game.folder, game.last_played});
  }

  // GOG's installed games, and every installed program's folder.
  std::vector<std::string> folders;
  ReadEachSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\GOG.com\\Games", "path", folders);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    ReadEachSubKey(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                   "InstallLocation", folders);
  }
  for (std::string& folder : folders) {
    // Some installers quote the folder.
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) places.folders.push_back({WithoutTrailingSeparator(folder), 0});
  }

  // The usual folders of installed programs.
  std::vector<std::string> program_folders;
  char path[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path) == S_OK)
    program_folders.push_back(path);
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
    program_folders.push_back(Environment(name));
  const std::string drive = Environment("SystemDrive").empty() ? "C:" : Environment("SystemDrive");
  program_folders.push_back(drive + "\\GOG Games");
  program_folders.push_back(drive + "\\Games");
  std::vector<std::string> seen;
  for (const std::string& folder : program_folders) {
    if (folder.empty()) continue;
    std::string identity = FolderIdentity(folder);
    if (identity.empty() || std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
    seen.push_back(std::move(identity));
    AddGamesIn(WithoutTrailingSeparator(folder), places.folders);
  }
  return places;
}

std::int64_t NewestChange(const std::string& folder) {
  std::int64_t newest = 0;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA((WithoutTrailingSeparator(folder) + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    // "." is the folder itself.
    const std::string name = data.cFileName;
    if (name == "..") continue;
    newest = std::max(newest, UnixTime(data.ftLastWriteTime));
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return newest;
}

std::string FolderIdentity(const std::string& folder) {
  if (!DirectoryExists(folder)) return {};
  std::string identity = WithoutTrailingSeparator(folder);
  std::replace(identity.begin(), identity.end(), '/', '\\');
  CharLowerBuffA(identity.data(), static_cast<DWORD>(identity.size()));
  return identity;
}

void OverrideGameSearchHome(const std::string&) {}

}  // namespace os
