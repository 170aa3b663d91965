// The in-memory settings the installer window's handlers share, the keys of
// the settings file described once, and the reading steps that refresh the
// one from the other.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "os/error.h"
#include "settings/IniFiles.h"

namespace settings {

// The in-memory copies, under the keys' names.
struct Settings {
  std::string fname;          // the product's name: its folder, its shortcut's name
  std::string itype;          // the install type: simple, gothic, g2notr or goth3c
  std::string pageE;          // the English welcome page
  std::string pageR;          // the Russian welcome page
  std::string flink;          // the shortcut's target, below the destination
  std::string fdesc;          // the shortcut's description
  std::string fparam;         // the shortcut's arguments
  std::string frun;           // the file opened when done, below the destination
  std::uint8_t language = 0;  // 1 Russian, anything else English
  std::string SettingsFile;   // the settings file's full path
};

// The keys of the settings file.
enum class Key : unsigned char {
  kLanguage,
  kFname,
  kItype,
  kPageE,
  kPageR,
  kFlink,
  kFdesc,
  kFparam,
  kFrun,
};

// How a key is read.
enum class Reader : unsigned char {
  kSnapshot,  // the in-memory reader (IniSnapshot): the whole file at once
  kProfile,   // the system's profile functions (ProfileFile): that key alone
};

struct KeyInfo {
  Key key;
  std::string_view section;
  std::string_view name;
  Reader reader;
  // A guarded read swallows every failure, and the value stands as it was;
  // an unguarded one fails the handler that reads it.
  bool guarded;
  std::string Settings::*text;  // where its value goes; nullptr: language
};

// Every key, in the order of Key (the order the checker reports them in).
inline constexpr KeyInfo kKeys[] = {
    {Key::kLanguage, "main", "language", Reader::kSnapshot, true, nullptr},
    {Key::kFname, "main", "fname", Reader::kSnapshot, false, &Settings::fname},
    {Key::kItype, "main", "itype", Reader::kSnapshot, false, &Settings::itype},
    {Key::kPageE, "main", "pageE", Reader::kSnapshot, true, &Settings::pageE},
    {Key::kPageR, "main", "pageR", Reader::kSnapshot, true, &Settings::pageR},
    {Key::kFlink, "link", "flink", Reader::kProfile, false, &Settings::flink},
    {Key::kFdesc, "link", "fdesc", Reader::kSnapshot, false, &Settings::fdesc},
    {Key::kFparam, "link", "fparam", Reader::kSnapshot, false, &Settings::fparam},
    {Key::kFrun, "run", "frun", Reader::kSnapshot, false, &Settings::frun},
};

constexpr const KeyInfo& Describe(Key key) { return kKeys[static_cast<size_t>(key)]; }

// What an installation reads: flink as the window reads it when created,
// fname and itype as Browse does, fdesc, fparam and frun as Install does,
// and the language of its texts.
inline constexpr Key kInstallationKeys[] = {Key::kFlink,  Key::kFname, Key::kItype,   Key::kFdesc,
                                            Key::kFparam, Key::kFrun,  Key::kLanguage};

// The text of one key in `file` as its reader reads it: from the in-memory
// reader's `snapshot` of the file, or through the system's profile
// functions; `default_value` when the key is not there.  The one way every
// key is read, by the installer and by the checker (which reads a package
// by its installer's rules).
std::string ReadText(const KeyInfo& key, const IniSnapshot& snapshot, const std::string& file,
                     const std::string& default_value, bool linux_rules = kLinuxRules);

// Reads the keys into `s` from s.SettingsFile (recomputed first), each by
// its reader: the text keys default to the value they hold, language to 0.
// The in-memory reader opens the file once for all its keys; when it cannot
// read the file, the guarded keys keep their values and an unguarded key
// makes this fail with the reader's error.  The window's handlers and the
// unattended mode read with it.
os::Status ReadKeys(Settings& s, std::span<const Key> keys);
inline os::Status ReadKeys(Settings& s, std::initializer_list<Key> keys) {
  return ReadKeys(s, std::span(keys.begin(), keys.size()));
}

// Writes [main] language through the system's profile functions, as the
// language window does: "0" English, "1" Russian.
os::Status WriteLanguage(const std::string& settings_file, int language);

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
