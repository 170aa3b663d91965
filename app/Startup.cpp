#include "app/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "installer/CommandLine.h"
#include "installer/PackageFiles.h"
#include "installer/Record.h"
#include "installer/SystemSteps.h"
#include "installer/Unattended.h"
#include "os/console.h"
#include "os/files.h"
#include "os/module.h"
#include "os/temporary_copy.h"
#include "settings/Settings.h"
#include "texts/Texts.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace app {

namespace {

ui::Application& Titled(ui::Application& app) {
  app.SetTitle("Pelgar Installer");
  return app;
}

#ifndef _WIN32
// A start-up problem in both languages (the window shows the one asked for).
Problem Told(texts::Id id, std::initializer_list<std::string_view> values) {
  return {texts::Words(false, id, values), texts::Words(true, id, values)};
}

bool EndsWithIni(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".ini") == 0;
}

// The installer of the package folder (ending in '/'): the settings file's
// name without ".ini", with ".exe" when the Windows installer lies beside it.
std::optional<std::string> InstallerIn(const std::string& folder, const std::string& given,
                                       Problem& problem) {
  std::vector<std::string> settings, with_program;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (!EndsWithIni(name) || !os::FileExists(folder + name)) continue;
      settings.push_back(name);
      const std::string stem = name.substr(0, name.size() - 4);
      if (os::FileExists(folder + stem + ".exe") || os::FileExists(folder + stem))
        with_program.push_back(name);
    }
    closedir(dir);
  }
  std::vector<std::string>& found = with_program.empty() ? settings : with_program;
  if (found.size() > 1) {
    for (const std::string& name : found)
      if (name == "Pelgar.ini") found = {name};
  }
  if (found.empty()) {
    problem = Told(texts::Id::kNotAPackage, {given});
    return std::nullopt;
  }
  if (found.size() > 1) {
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
    problem = Told(texts::Id::kSeveralSettingsFiles, {given, names});
    return std::nullopt;
  }
  const std::string stem = folder + found.front().substr(0, found.front().size() - 4);
  return os::FileExists(stem) && !os::FileExists(stem + ".exe") ? stem : stem + ".exe";
}
#endif

// Whether wrong arguments are seen on standard error alone: an unattended
// install's (a script's, whose console or log reads it) and, on Linux, one
// started from a terminal or without a display.  The Windows program has no
// console of its own: the box is shown whenever no unattended install was
// asked for.
bool ShownInAConsole(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    if (a.starts_with("--unattended") || a.starts_with("/unattended")) return true;
  }
#ifdef _WIN32
  return false;
#else
  return isatty(STDERR_FILENO) != 0 ||
         (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr);
#endif
}

// Whether the program's file lies in a record's folder: the copy of the
// installer kept with an installation (installer/Record.h).
bool RunsFromARecord(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != os::kPathSeparator) continue;
    if (installer::InRecordsFolder(path.substr(start, i - start)) && i < path.size()) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

Program::Program(ui::Application& app) : language_window(Titled(app)), installer_window(app) {
  language_window.installer_window = &installer_window.window;
  app.Dispatch([this] { return installer_window.OnCreate(); });
}

std::optional<Problem> FindPackage(const std::string& package) {
#ifdef _WIN32
  (void)package;
  return std::nullopt;
#else
  if (package.empty()) {
    // Beside the program: nothing of a package at all (the program as a
    // system installs it) is told; anything else starts as it always has.
    const std::string folder = os::FolderOf(os::ExecutablePath());
    const std::string settings = settings::SettingsFileFor(os::ExecutablePath());
    struct stat st {};
    if (lstat(settings.c_str(), &st) == 0) return std::nullopt;
    for (const char* file :
         {installer::kEnglishPages[0], installer::kEnglishPages[1], installer::kRussianPages[0],
          installer::kRussianPages[1], installer::kContainers[0], installer::kContainers[1],
          installer::kRussianContainer}) {
      if (lstat((folder + file).c_str(), &st) == 0) return std::nullopt;
    }
    return Told(texts::Id::kNoSettingsBeside, {settings});
  }
  std::string path = package;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.front() != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd != nullptr) path = std::string(cwd) + "/" + path;
    free(cwd);  // NOLINT(cppcoreguidelines-no-malloc): getcwd's own buffer
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return Told(texts::Id::kPackageNotThere, {package, os::NativeToUtf8(os::SystemReason(errno))});
  std::string folder, installer;
  Problem problem;
  if (S_ISDIR(st.st_mode)) {
    folder = path + "/";
    const std::optional<std::string> found = InstallerIn(folder, package, problem);
    if (!found) return problem;
    installer = *found;
  } else if (S_ISREG(st.st_mode)) {
    folder = os::FolderOf(path);
    installer = path;
    const std::string settings = settings::SettingsFileFor(installer);
    if (!os::FileExists(settings))
      return Told(texts::Id::kNoSettingsForInstaller, {package, settings.substr(folder.size())});
  } else {
    return Told(texts::Id::kNotAPackage, {package});
  }
  if (chdir(folder.c_str()) != 0)
    return Told(texts::Id::kCannotOpenPackageFolder,
                {folder, os::NativeToUtf8(os::SystemReason(errno))});
  os::OverrideExecutablePath(installer);
  return std::nullopt;
#endif
}

Start RunCommandLine(const std::vector<std::string>& arguments) {
  os::StartConsoleProgram();
#ifdef _WIN32
  constexpr bool kSlashSwitches = true;
  constexpr bool kPackageArgument = false;
#else
  constexpr bool kSlashSwitches = false;
  constexpr bool kPackageArgument = true;
#endif
  const std::string path = os::ExecutablePath();
  const std::string program = path.substr(os::FolderOf(path).size());
  const installer::CommandLine command_line =
      installer::ParseCommandLine(arguments, kSlashSwitches, kPackageArgument);
  if (command_line.help) {
    std::fputs(installer::Usage(program, kPackageArgument).c_str(), stdout);
    return {0, {}};
  }
  if (installer::kKeepsARecord && command_line.uninstall) {
    const installer::UninstallOptions& undo = *command_line.uninstall;
    // The copy kept with a record, about to remove its own folder, hands
    // the work to a copy of itself where nothing is removed.
    if (os::kRemovesOnlyIdlePrograms && !undo.list && RunsFromARecord(path)) {
      const os::Result<int> code = os::RunFromTemporaryCopy();
      if (code) return {*code, {}};
      const std::string why = os::ToUtf8(code.error().message());
      const Problem problem{
          texts::Words(false, texts::Id::kNoTemporaryCopy, {os::NativeToUtf8(path), why}),
          texts::Words(true, texts::Id::kNoTemporaryCopy, {os::NativeToUtf8(path), why})};
      std::fputs((undo.language == 1 ? problem.russian : problem.english).c_str(), stderr);
      std::fputs("\n", stderr);
      if (undo.ask) return {installer::kCannotInstallAsAsked, {}, problem};
      return {installer::kCannotInstallAsAsked, {}};
    }
    if (undo.ask) return {std::nullopt, {}, {}, command_line.uninstall};
    return {installer::RunUninstall(undo, stderr), {}};
  }
  if (!command_line.unattended && command_line.error.empty())
    return {std::nullopt, command_line.package};
  if (!command_line.unattended) {
    // Put together here: formatted output would bring the C library's
    // printf engine (about 25 KB) into the Windows program.
    const std::string text = std::string(program.c_str()) + ": " + command_line.error.c_str() +
                             "\n" + installer::Usage(program, kPackageArgument).c_str();
    std::fputs(text.c_str(), stderr);
    if (!ShownInAConsole(arguments)) {
      // Started from the desktop (files dropped on the program): no console
      // shows the usage, a box says it.
      std::string given;
      for (const std::string& a : arguments) given += (given.empty() ? "" : " ") + a;
      given = os::NativeToUtf8(given);
      return {installer::kCannotInstallAsAsked,
              {},
              Problem{texts::Words(false, texts::Id::kArgumentsNotKnown, {given}),
                      texts::Words(true, texts::Id::kArgumentsNotKnown, {given})}};
    }
    return {installer::kCannotInstallAsAsked, {}};
  }
  if (const std::optional<Problem> problem = FindPackage(command_line.package)) {
    std::fputs((program + ": " + problem->english + "\n").c_str(), stderr);
    return {installer::kCannotInstallAsAsked, {}};
  }
  os::OnInterrupt(installer::InterruptUnattended);
  return {installer::RunUnattended(*command_line.unattended, stderr), {}};
}

}  // namespace app
