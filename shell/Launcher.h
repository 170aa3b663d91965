// Desktop launchers (freedesktop ".desktop" files) for games that live in a
// Wine or Proton prefix: what the shortcut (.lnk) is to Windows, for the
// Linux desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/wine.h"

namespace shell {

struct Launcher {
  std::string name;       // Name=, and the file's name (native text)
  std::string comment;    // Comment= (native text)
  std::string target;     // the Windows program, as a Linux path (native)
  std::string arguments;  // its command-line arguments, Windows style (native)
  os::WinePrefix prefix;  // the prefix the game runs in
  std::string wine;       // the Wine for a plain prefix (os::FindWine)
};

// An action the launcher offers besides starting the game (its "Uninstall"):
// its name (UTF-8, in the user's language) and its command, one argument
// per element.
struct LauncherAction {
  std::string name;
  std::vector<std::string> command;
};

// The command a launcher runs, one argument per element:
// - a Steam game (a Proton prefix): steam -applaunch <app id> <arguments...>;
// - a game in any other prefix: env WINEPREFIX=<prefix> <wine> <target>
//   <arguments...>.
// The arguments are split as Windows splits a command line: at blanks,
// with double quotes grouping.
std::vector<std::string> LauncherCommand(const Launcher& launcher);

// The text of the .desktop file: Type=Application, Name, Comment, Exec
// (quoted and escaped as the Desktop Entry format asks), and for a Wine game
// Path= the target's folder, where it starts; with `uninstall`, the action
// "Uninstall" that runs its command.
std::string LauncherText(const Launcher& launcher, const LauncherAction* uninstall = nullptr);

// Writes <desktop_folder>/<name>.desktop, executable, replacing the file
// there (a link there is replaced, never followed), and asks the desktop to
// trust it (GIO's metadata::trusted, which GNOME's desktop honours where its
// metadata service runs).  A '/' in the name becomes '_' so that the file
// stays directly in the desktop folder.  A launcher is a convenience: one
// that cannot be written is left out without a message, and nothing half
// written stays.  Returns the file's path, or "" when none was written.
std::string CreateLauncher(const std::string& desktop_folder, const Launcher& launcher,
                           const LauncherAction* uninstall = nullptr);

}  // namespace shell
