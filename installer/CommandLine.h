// The installer's command line: with no argument the program shows its
// windows; with arguments it installs unattended (installer/Unattended.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace installer {

struct UnattendedOptions {
  // The folder the picker would have returned; "" when not given (a game
  // modification then goes into the one installed game found).
  std::string destination;
  std::optional<int> language;  // 0 English, 1 Russian; written to the settings
  bool russian = false;         // install the Russian version too
  bool shortcut = true;         // when the package offers one
  bool overwrite = false;       // into a "simple" destination that holds entries
  std::string log;              // "" : no log file
  int idle_limit = 300;         // seconds a step may write nothing; 0: no limit
};

// Undoing an installation, or listing those in a folder (installer/Uninstall.h).
struct UninstallOptions {
  std::string destination;      // the folder installed into
  std::string product;          // "": the latest installation there
  bool list = false;            // --list: only say what is installed there
  bool ask = false;             // --ask: ask and answer in the windows (the launcher's action)
  std::optional<int> language;  // 0 English (when not given), 1 Russian
};

struct CommandLine {
  bool help = false;
  std::optional<UnattendedOptions> unattended;
  std::optional<UninstallOptions> uninstall;
  // The package the program is pointed at (a package folder or its
  // installer's file), "" when none; alone, it is shown in the windows.
  std::string package;
  std::string error;  // non-empty: the arguments are wrong
};

// Reads the arguments after the program's name.  Switches are spelt
// "--name"; with `slash_switches` (Windows) "/name" is accepted too.  A
// switch's value follows it as the next argument or after "=".  With
// `package_argument` (Linux) one argument that is no switch names the
// package.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slash_switches,
                             bool package_argument = false);

// The usage text, ending in a line end; with `package_argument`, with the
// package argument.
std::string Usage(const std::string& program, bool package_argument = false);

}  // namespace installer
