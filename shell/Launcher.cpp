// Desktop launchers on Linux, written as the Desktop Entry format asks.
#ifndef _WIN32

#include "shell/Launcher.h"

#include "os/desktop.h"
#include "os/files.h"
#include "os/text.h"

namespace shell {

namespace {

// Windows' reading of a command line, simplified: blanks separate, double
// quotes group (and are dropped); backslashes are kept as they are, since
// they separate Windows folders.
std::vector<std::string> SplitWindowsArguments(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

// One argument of Exec: quoted when it holds a reserved character, with ",
// `, $ and \ escaped inside the quotes; a literal % doubled.
std::string ExecArgument(const std::string& argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  if (quote) out += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// A value of the file: backslashes and control characters escaped, so that
// one value stays one line.
std::string Escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

}  // namespace

std::vector<std::string> LauncherCommand(const Launcher& launcher) {
  std::vector<std::string> command;
  if (!launcher.prefix.steam_app.empty()) {
    command = {"steam", "-applaunch", launcher.prefix.steam_app};
  } else {
    command = {"env", "WINEPREFIX=" + launcher.prefix.path, launcher.wine, launcher.target};
  }
  for (std::string& a : SplitWindowsArguments(launcher.arguments)) command.push_back(std::move(a));
  return command;
}

std::string LauncherText(const Launcher& launcher, const LauncherAction* uninstall) {
  std::string exec;
  for (const std::string& part : LauncherCommand(launcher)) {
    if (!exec.empty()) exec += ' ';
    exec += ExecArgument(os::NativeToUtf8(part));
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + Escape(os::NativeToUtf8(launcher.name)) + "\n";
  if (!launcher.comment.empty())
    text += "Comment=" + Escape(os::NativeToUtf8(launcher.comment)) + "\n";
  text += "Exec=" + Escape(exec) + "\n";
  if (launcher.prefix.steam_app.empty()) {
    std::string folder = os::FolderOf(launcher.target);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) text += "Path=" + Escape(os::NativeToUtf8(folder)) + "\n";
  }
  text += "Terminal=false\n";
  if (uninstall != nullptr && !uninstall->command.empty()) {
    std::string undo;
    for (const std::string& part : uninstall->command) {
      if (!undo.empty()) undo += ' ';
      undo += ExecArgument(os::NativeToUtf8(part));
    }
    text += "Actions=Uninstall;\n\n[Desktop Action Uninstall]\n";
    text += "Name=" + Escape(uninstall->name) + "\n";
    text += "Exec=" + Escape(undo) + "\n";
  }
  return text;
}

std::string CreateLauncher(const std::string& desktop_folder, const Launcher& launcher,
                           const LauncherAction* uninstall) {
  if (launcher.name.empty()) return {};
  if (launcher.prefix.steam_app.empty() && launcher.wine.empty()) return {};  // nothing to start it
  std::string name = os::SingleName(launcher.name);
  for (char& c : name) {
    if (c == '\0') c = '_';
  }
  std::string path = os::JoinPath(desktop_folder, name + ".desktop");
  if (os::WriteNewFileAtomically(path, LauncherText(launcher, uninstall), 0755) != 0) return {};
  // Trusted: GNOME's desktop starts a launcher only when it is both
  // executable and marked so.  Where no metadata service runs (or no GIO
  // is installed to reach it), the mark is simply not set.
  os::MarkLauncherTrusted(path);
  return path;
}

}  // namespace shell

#endif  // _WIN32
