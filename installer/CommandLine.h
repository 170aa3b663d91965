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
};

struct CommandLine {
  bool help = false;
  std::optional<UnattendedOptions> unattended;
  std::string error;  // non-empty: the arguments are wrong
};

// Reads the arguments after the program's name.  Switches are spelt
// "--name"; with `slash_switches` (Windows) "/name" is accepted too.  A
// switch's value follows it as the next argument or after "=".
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slash_switches);

// The usage text, ending in a line end.
std::string Usage(const std::string& program);

}  // namespace installer
