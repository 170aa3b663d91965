// The program's start-up: the two windows, created in their fixed order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/LanguageWindow.h"
#include "installer/CommandLine.h"
#include "installer/InstallerWindow.h"
#include "ui/ui.h"

namespace app {

class Program {
 public:
  // Titles the application, creates the language window (the main window)
  // and the hidden installer window, whose creation handler runs now.
  explicit Program(ui::Application& app);

  LanguageWindow language_window;
  installer::InstallerWindow installer_window;
};

// A start-up problem, in both languages (the language is not chosen yet).
struct Problem {
  std::string english, russian;
};

// What the arguments ask for.
struct Start {
  std::optional<int> exit_code;  // done (usage, an unattended install): end with this code
  std::string package;           // else the windows, for this package ("" the one beside)
  // With exit_code: what the user must be shown in a box before the end
  // (arguments the program does not know, where no console shows them).
  std::optional<Problem> told = {};
  // Else uninstalling in the windows (--uninstall with --ask).
  std::optional<installer::UninstallOptions> uninstall = std::nullopt;
};

// The program started with arguments: prints the usage, or installs
// unattended, or (Linux) names the package to show in the windows.  No
// window is shown and no toolkit is started.
Start RunCommandLine(const std::vector<std::string>& arguments);

// Linux: points the program at a package, as if it stood there: a package
// folder (the settings file in it names the installer: the one with a
// program beside it, else the only one) or its installer's file
// (".../Setup.exe" reads "Setup.ini" beside it, as Windows would).
// ExecutablePath then answers the installer's path in the package, and the
// package is the working folder, where the banner and containers are read.
// With no package given, something of a package (the settings file, a
// page, a container) must lie beside the program.
// Nothing when the package is found, else what is wrong and how to go on.
std::optional<Problem> FindPackage(const std::string& package);

}  // namespace app
