// The in-memory settings the installer window's handlers share, and the
// reading steps that refresh them from the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace settings {

struct Settings {
  std::string fname;
  std::string itype;
  std::string pageE;
  std::string pageR;
  std::string flink;
  std::string fdesc;
  std::string fparam;
  std::string frun;
  std::uint8_t language = 0;  // 1 Russian, anything else English
  std::string SettingsFile;
};

// The settings file of an executable: its path with the extension replaced
// by ".ini" (appended when the name has none).
std::string SettingsFileFor(std::string_view executable_path);

// Recomputes s.SettingsFile from the running executable's path.
void LocateSettingsFile(Settings& s);

// Sets language to 0 and reads [main] language from the file, swallowing
// every failure.
void ReadLanguageGuarded(Settings& s);

// True when the language is Russian.
inline bool Russian(const Settings& s) { return s.language == 1; }

}  // namespace settings
