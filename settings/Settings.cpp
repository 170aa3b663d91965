#include "settings/Settings.h"

#include "os/files.h"
#include "os/module.h"
#include "settings/IniFiles.h"

namespace settings {

std::string SettingsFileFor(std::string_view executable_path) {
  const auto name_start = executable_path.rfind(os::kPathSeparator);
  const auto dot = executable_path.rfind('.');
  const bool has_extension =
      dot != std::string_view::npos && (name_start == std::string_view::npos || dot > name_start);
  std::string file(has_extension ? executable_path.substr(0, dot) : executable_path);
  return file + ".ini";
}

void LocateSettingsFile(Settings& s) { s.SettingsFile = SettingsFileFor(os::ExecutablePath()); }

void ReadLanguageGuarded(Settings& s) {
  s.language = 0;
  LocateSettingsFile(s);
  // A guarded read: when the file cannot be read, English stands.
  if (const auto ini = IniSnapshot::Read(s.SettingsFile)) {
    s.language = static_cast<std::uint8_t>(ini->ReadInteger("main", "language", 0));
  }
}

}  // namespace settings
