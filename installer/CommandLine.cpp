#include "installer/CommandLine.h"

#include <string_view>

namespace installer {

namespace {

// Installations are recorded, and undone, on both systems
// (installer/Record.h).
constexpr bool kUninstallSwitches = true;

// The switch's name without its leading "--" (or "/"), or "" for an
// argument that is not a switch.
std::string_view SwitchName(std::string_view argument, bool slash_switches) {
  if (argument.size() > 2 && argument.starts_with("--")) return argument.substr(2);
  if (slash_switches && argument.size() > 1 && argument[0] == '/') return argument.substr(1);
  return {};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slash_switches,
                             bool package_argument) {
  CommandLine result;
  UnattendedOptions options;
  UninstallOptions undo;
  bool unattended = false;
  bool uninstall = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = SwitchName(arguments[i], slash_switches);
    if (name.empty()) {
      if (!package_argument || !result.package.empty() || arguments[i].empty()) {
        result.error = "unexpected argument: " + arguments[i];
        return result;
      }
      result.package = arguments[i];
      continue;
    }
    std::optional<std::string> inline_value;
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      inline_value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    const bool takes_value =
        name == "destination" || name == "language" || name == "log" || name == "idle-limit" ||
        (kUninstallSwitches && (name == "uninstall" || name == "list" || name == "product"));
    if (!takes_value && inline_value) {
      result.error = "--" + std::string(name) + " takes no value";
      return result;
    }
    std::string value;
    if (takes_value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < arguments.size() && SwitchName(arguments[i + 1], slash_switches).empty()) {
        value = arguments[++i];
      } else {
        // A switch where the value should be means the value was left out:
        // "--destination --no-shortcut" must not install into "--no-shortcut".
        result.error = "--" + std::string(name) + " needs a value";
        return result;
      }
    }
    if (name == "help" || (slash_switches && name == "?")) {
      result.help = true;
    } else if (name == "unattended") {
      unattended = true;
    } else if (name == "destination") {
      if (value.empty()) {
        result.error = "--destination needs a folder";
        return result;
      }
      options.destination = value;
    } else if (name == "language") {
      if (value != "en" && value != "ru") {
        result.error = "--language takes en or ru";
        return result;
      }
      options.language = value == "ru" ? 1 : 0;
    } else if (name == "russian") {
      options.russian = true;
    } else if (name == "no-shortcut") {
      options.shortcut = false;
    } else if (name == "overwrite") {
      options.overwrite = true;
    } else if (name == "log") {
      options.log = value;
    } else if (kUninstallSwitches && (name == "uninstall" || name == "list")) {
      if (uninstall || value.empty()) {
        result.error = "--uninstall or --list takes one folder";
        return result;
      }
      uninstall = true;
      undo.destination = value;
      undo.list = name == "list";
    } else if (kUninstallSwitches && name == "product") {
      undo.product = value;
    } else if (kUninstallSwitches && name == "ask") {
      undo.ask = true;
    } else if (name == "idle-limit") {
      // Digits only (no library parser: it would bring exceptions into the
      // Windows program), up to a day.
      long seconds = value.empty() ? -1 : 0;
      for (const char c : value) {
        if (c < '0' || c > '9' || seconds > 86400) {
          seconds = -1;
          break;
        }
        seconds = seconds * 10 + (c - '0');
      }
      if (seconds < 0 || seconds > 86400) {
        result.error = "--idle-limit takes a number of seconds, 0 to 86400";
        return result;
      }
      options.idle_limit = static_cast<int>(seconds);
    } else {
      result.error = "unknown switch: " + arguments[i];
      return result;
    }
  }
  if (result.help) return result;
  if (kUninstallSwitches && uninstall) {
    if (unattended || !result.package.empty() || !options.destination.empty() || options.russian ||
        !options.shortcut || options.overwrite || !options.log.empty()) {
      result.error = "--uninstall and --list take only --product, --language and --ask";
      return result;
    }
    if (undo.list && undo.ask) {
      result.error = "--ask goes with --uninstall";
      return result;
    }
    undo.language = options.language;
    result.uninstall = undo;
    return result;
  }
  if (kUninstallSwitches && (!undo.product.empty() || undo.ask)) {
    result.error = "--product and --ask go with --uninstall";
    return result;
  }
  if (!unattended && !result.package.empty() && arguments.size() == 1) return result;  // windows
  if (!unattended) {
    result.error = "--unattended is required to install without the windows";
  } else {
    result.unattended = options;
  }
  return result;
}

namespace {

// Installations are recorded, and undone, on both systems.
std::string UninstallUsage(const std::string& program) {
  return "\n"
         "       " +
         program +
         " --uninstall FOLDER [--product NAME] [--language en|ru] [--ask]\n"
         "       " +
         program +
         " --list FOLDER [--language en|ru]\n"
         "Undoes the latest installation into FOLDER (or that of NAME): removes what it\n"
         "added, puts back the files it replaced, and keeps any file changed since; or\n"
         "lists the installations recorded there.  Exit codes: 0 done, 1 something\n"
         "could not be removed or put back, 2 nothing to undo or it may not be undone yet,\n"
         "3 not confirmed.  With --ask the question and the result are shown in windows.\n";
}

}  // namespace

std::string Usage(const std::string& program, bool package_argument) {
  std::string head = "Usage: " + program +
                     " --unattended [--destination PATH] [--language en|ru] [--russian]\n"
                     "       [--no-shortcut] [--overwrite] [--log FILE] [--idle-limit SECONDS]\n"
                     "Installs the package beside the program without showing a window.\n";
#ifndef _WIN32  // the Windows program stands in its package
  if (package_argument) {
    head = "Usage: " + program +
           " --unattended [--destination PATH] [--language en|ru] [--russian]\n"
           "       [--no-shortcut] [--overwrite] [--log FILE] [--idle-limit SECONDS]\n"
           "       [PACKAGE]\n"
           "       " +
           program +
           " [PACKAGE]\n"
           "Installs the package without showing a window, or shows the installer's windows\n"
           "for it. PACKAGE is a package folder or its installer (.../Setup.exe reads\n"
           "Setup.ini beside it); without it, the package beside the program.\n";
  }
#else
  (void)package_argument;
#endif
  return head +
         "  --destination PATH  the folder to pick: a \"simple\" product goes into\n"
         "                      PATH/<fname>, a game modification into the game's folder;\n"
         "                      left out, a game modification goes into the one\n"
         "                      installed game found (required for a \"simple\" product)\n"
         "  --language en|ru    writes the language to the settings file\n"
         "  --russian           installs the Russian version too\n"
         "  --no-shortcut       writes no desktop shortcut\n"
         "  --overwrite         installs into a \"simple\" destination that is not empty\n"
         "  --log FILE          appends the progress lines, with times, to FILE\n"
         "  --idle-limit SECONDS  ends a step that writes nothing for SECONDS (300;\n"
         "                      0 waits for ever)\n"
         "Exit codes: 0 installed, 1 a step failed, 2 wrong arguments or a package that\n"
         "cannot be installed as asked, 3 interrupted.\n" +
         UninstallUsage(program);
}

}  // namespace installer
