// os/wine.h on POSIX.
#include "os/wine.h"

#include <dirent.h>
#include <glib.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "os/files.h"
#include "os/steam.h"

// The starter of os::WineCommandWithLine, built from
// os/posix/exact_line_starter.c for each architecture.
namespace resources {
extern const std::string_view kExactLineStarter64;
extern const std::string_view kExactLineStarter32;
}  // namespace resources

namespace os {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsProgram(const std::string& path) { return IsFile(path) && access(path.c_str(), X_OK) == 0; }

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

// The path made absolute (against the working folder) with "." and ".."
// folded, its links left as they are.
std::string Folded(const std::string& path) {
  gchar* folded = g_canonicalize_filename(path.c_str(), nullptr);
  std::string out = folded;
  g_free(folded);
  return out;
}

// The path folded and the links of its existing part resolved: a Steam
// library reached through ~/.steam/steam is found where it really is.
std::string Resolve(const std::string& path) {
  const std::vector<std::string> parts = Split(Folded(path));
  for (size_t count = parts.size();; --count) {
    char resolved[PATH_MAX];
    if (realpath(Join(parts, count).c_str(), resolved) != nullptr) {
      std::string out = resolved;
      for (size_t i = count; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
      return out;
    }
    if (count == 0) return Join(parts, parts.size());
  }
}

std::string InstallDirOf(const std::string& manifest) {
  const FileContent content = ReadWholeFile(manifest);
  const std::vector<std::string> strings = VdfStrings(content.bytes);
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    if (g_ascii_strcasecmp(strings[i].c_str(), "installdir") == 0) return strings[i + 1];
  }
  return {};
}

// The app id of the appmanifest_<id>.acf in the library that names
// installdir, or "".
std::string SteamAppFor(const std::string& library, const std::string& installdir) {
  const std::string steamapps = library + "/steamapps";
  DIR* dir = opendir(steamapps.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    constexpr std::string_view kPrefix = "appmanifest_";
    constexpr std::string_view kSuffix = ".acf";
    if (name.size() <= kPrefix.size() + kSuffix.size() ||
        name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
      continue;
    }
    const std::string id(
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (InstallDirOf(steamapps + "/" + std::string(name)) == installdir) {
      found = id;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The libraries a Steam installation lists in libraryfolders.vdf: the
// game's own library's list, and the lists of the user's Steam (native or
// Flatpak), which name every library.
std::vector<std::string> ListedLibraries(const std::string& library) {
  std::vector<std::string> lists = {library + "/steamapps/libraryfolders.vdf"};
  const std::string home = g_get_home_dir();
  for (const char* steam : {"/.steam/steam", "/.local/share/Steam",
                            "/.var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    lists.push_back(home + steam + "/steamapps/libraryfolders.vdf");
    lists.push_back(home + steam + "/config/libraryfolders.vdf");
  }
  std::vector<std::string> libraries;
  for (const std::string& list : lists) {
    const std::vector<std::string> strings = VdfStrings(ReadWholeFile(list).bytes);
    for (size_t i = 0; i + 1 < strings.size(); ++i) {
      if (g_ascii_strcasecmp(strings[i].c_str(), "path") == 0 && strings[i + 1].starts_with('/'))
        libraries.push_back(strings[i + 1]);
    }
  }
  return libraries;
}

struct Looked {
  std::optional<WinePrefix> prefix;
  std::optional<MissingSteamPrefix> missing;
};

Looked LookForPrefix(const std::string& destination) {
  // As given first: a drive_c that is a link is a drive_c only by its name.
  const std::vector<std::string> paths = {Folded(destination), Resolve(destination)};
  // Inside a prefix: the nearest drive_c whose parent holds system.reg.
  for (const std::string& path : paths) {
    const std::vector<std::string> parts = Split(path);
    for (size_t i = parts.size(); i-- > 0;) {
      if (parts[i] != "drive_c") continue;
      const std::string prefix = Join(parts, i);
      if (!IsFile(prefix + "/system.reg")) continue;
      WinePrefix found{Resolve(prefix), "", ""};
      // A Proton prefix entered through its drive_c.
      if (i >= 3 && parts[i - 1] == "pfx" && parts[i - 3] == "compatdata") {
        found.steam_app = parts[i - 2];
        found.compat = Resolve(Join(parts, i - 1));
      }
      return {found, std::nullopt};
    }
  }
  // A Steam game: <library>/steamapps/common/<installdir>/...
  std::optional<MissingSteamPrefix> missing;
  for (const std::string& path : paths) {
    const std::vector<std::string> parts = Split(path);
    for (size_t i = 0; i + 2 < parts.size(); ++i) {
      if (parts[i] != "steamapps" || parts[i + 1] != "common") continue;
      const std::string library = Join(parts, i);
      const std::string app = SteamAppFor(library, parts[i + 2]);
      if (app.empty()) {
        if (!missing) missing = MissingSteamPrefix{library + "/steamapps", parts[i + 2], ""};
        break;
      }
      std::vector<std::string> libraries = {library};
      for (std::string& listed : ListedLibraries(library)) libraries.push_back(std::move(listed));
      for (const std::string& in : libraries) {
        const std::string compat = JoinPath(in + "/steamapps/compatdata", app);
        if (IsFolder(compat + "/pfx"))
          return {WinePrefix{Resolve(compat + "/pfx"), app, Resolve(compat)}, std::nullopt};
      }
      missing = MissingSteamPrefix{library + "/steamapps", parts[i + 2],
                                   JoinPath(library + "/steamapps/compatdata", app).append("/pfx")};
      break;
    }
  }
  return {std::nullopt, missing};
}

// The first bytes of the registry say the prefix's architecture; the
// user's default prefix stands in when there is none.
bool PrefixIs32Bit(const std::optional<WinePrefix>& prefix) {
  std::string path;
  if (prefix) {
    path = prefix->path;
  } else if (const char* set = std::getenv("WINEPREFIX"); set != nullptr && *set != '\0') {
    path = set;
  } else {
    path = std::string(g_get_home_dir()) + "/.wine";
  }
  std::FILE* file = std::fopen((path + "/system.reg").c_str(), "rb");
  if (file == nullptr) return false;  // Wine makes a 64-bit prefix by default
  char head[512] = {};
  const size_t n = std::fread(head, 1, sizeof head - 1, file);
  std::fclose(file);
  return std::string_view(head, n).find("#arch=win32") != std::string_view::npos;
}

}  // namespace

std::optional<WinePrefix> FindWinePrefix(const std::string& destination) {
  return LookForPrefix(destination).prefix;
}

std::optional<MissingSteamPrefix> FindMissingSteamPrefix(const std::string& destination) {
  return LookForPrefix(destination).missing;
}

std::string FindWine(const std::optional<WinePrefix>& prefix) {
  if (prefix && !prefix->compat.empty()) {
    // config_info: the prefix's version, then folders of the Proton build
    // that made it (its fonts, its libraries), each below <proton>/files/
    // (dist/ in older builds).
    const FileContent info = ReadWholeFile(prefix->compat + "/config_info");
    size_t start = 0;
    bool first = true;
    while (start < info.bytes.size()) {
      size_t end = info.bytes.find('\n', start);
      if (end == std::string::npos) end = info.bytes.size();
      const std::string line = info.bytes.substr(start, end - start);
      start = end + 1;
      if (std::exchange(first, false)) continue;
      // Only an absolute path names a build: a relative one would be read
      // against whatever folder the installer runs in.
      if (!line.starts_with('/')) continue;
      for (const char* build : {"/files/", "/dist/"}) {
        const size_t at = line.rfind(build);
        if (at == std::string::npos) continue;
        std::string wine = line.substr(0, at).append(build).append("bin/wine");
        if (IsProgram(wine)) return wine;
      }
    }
    return {};
  }
  for (const char* name : {"wine", "wine64"}) {
    gchar* found = g_find_program_in_path(name);
    std::string wine = found != nullptr ? found : "";
    g_free(found);
    if (!wine.empty()) return wine;
  }
  return {};
}

std::string WindowsPath(const std::string& path, const std::optional<WinePrefix>& prefix) {
  std::string windows;
  if (prefix) {
    // As given: drive C: is the prefix's drive_c, whatever links lie
    // below it (a game folder kept on another disk is still C:\Games\...).
    const std::vector<std::string> parts = Split(Folded(path));
    for (size_t i = parts.size(); i-- > 0 && windows.empty();) {
      if (parts[i] != "drive_c" || Resolve(Join(parts, i)) != prefix->path) continue;
      windows = "C:";
      for (size_t j = i + 1; j < parts.size(); ++j) windows += "/" + parts[j];
    }
    // Resolved: the folder drive_c links to.
    const std::string resolved = Resolve(path);
    const std::string drive_c = Resolve(prefix->path + "/drive_c");
    if (windows.empty() && (resolved == drive_c || resolved.rfind(drive_c + "/", 0) == 0))
      windows = "C:" + resolved.substr(drive_c.size());
  }
  if (windows.empty()) windows = "Z:" + Resolve(path);
  if (windows.size() == 2) windows += '/';
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// Wine turns the paths it is given into Windows ones in its locale's
// character set: in the C locale every byte past ASCII loses its top bit
// ("Мой" arrives as "P\x1CP>P9"). Paths here are UTF-8, so a Wine that would
// start in a locale that is not is given one that is.
namespace {
bool LocaleIsUtf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
  if (locale == nullptr) return false;  // not installed: the C locale
  const bool utf8 = std::string_view(nl_langinfo_l(CODESET, locale)) == "UTF-8";
  freelocale(locale);
  return utf8;
}
}  // namespace

Command WineCommand(const std::string& wine, const std::optional<WinePrefix>& prefix,
                    const std::string& program, const std::vector<std::string>& arguments) {
  Command command;
  command.program = wine;
  command.arguments.push_back(program);
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  command.line = wine;
  for (const std::string& part : command.arguments) {
    const bool plain = !part.empty() && part.find_first_of(" \t\"") == std::string::npos;
    command.line += " " + (plain ? part : "\"" + part + "\"");
  }
  if (prefix) command.environment.emplace_back("WINEPREFIX", prefix->path);
  if (!LocaleIsUtf8()) command.environment.emplace_back("LC_ALL", "C.UTF-8");
  return command;
}

std::unique_ptr<TemporaryFile> TemporaryFile::Write(const std::string& name, std::string_view bytes,
                                                    std::string* why_not) {
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("pelgar-XXXXXX", &error);  // mode 0700
  if (folder == nullptr) {
    if (why_not != nullptr) *why_not = error->message;
    g_error_free(error);
    return nullptr;
  }
  std::unique_ptr<TemporaryFile> file(new TemporaryFile(std::string(folder) + "/" + name));
  g_free(folder);
  if (!g_file_set_contents(file->path_.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                           &error)) {
    if (why_not != nullptr) *why_not = error->message;
    g_error_free(error);
    return nullptr;  // the folder goes with the object
  }
  return file;
}

TemporaryFile::~TemporaryFile() {
  unlink(path_.c_str());
  rmdir(FolderOf(path_).c_str());
}

std::optional<ExactLineCommand> WineCommandWithLine(const std::string& wine,
                                                    const std::optional<WinePrefix>& prefix,
                                                    const std::string& program,
                                                    const std::string& line, std::string* why_not) {
  std::shared_ptr<const TemporaryFile> starter = TemporaryFile::Write(
      "exact_line_starter.exe",
      PrefixIs32Bit(prefix) ? resources::kExactLineStarter32 : resources::kExactLineStarter64,
      why_not);
  if (starter == nullptr) return std::nullopt;
  ExactLineCommand exact;
  exact.command = WineCommand(wine, prefix, starter->path(), {WindowsPath(program, prefix), line});
  // Read as the user would type it: the program, then its arguments.
  const size_t arguments = line.find(' ');
  exact.command.line =
      wine + " " + Folded(program) + (arguments == std::string::npos ? "" : line.substr(arguments));
  exact.starter = std::move(starter);
  return exact;
}

bool StartDetached(const Command& command, const std::string& folder) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(command.program.c_str()));
  for (const std::string& a : command.arguments) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& [name, value] : command.environment)
    envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib leaves no child of ours behind.
  const gboolean started =
      g_spawn_async(folder.empty() ? nullptr : folder.c_str(), argv.data(), envp,
                    G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, nullptr);
  g_strfreev(envp);
  return started != FALSE;
}

}  // namespace os
