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

namespace {

constexpr bool InOrder() {
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (static_cast<size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(InOrder(), "kKeys has one row for each Key, in the order of Key");

}  // namespace

std::string ReadText(const KeyInfo& key, const IniSnapshot& snapshot, const std::string& file,
                     const std::string& default_value, bool linux_rules) {
  const std::string section(key.section);
  const std::string name(key.name);
  if (key.reader == Reader::kProfile)
    return ProfileFile(file, linux_rules).ReadString(section, name, default_value);
  return snapshot.ReadString(section, name, default_value);
}

os::Status ReadKeys(Settings& s, std::span<const Key> keys) {
  LocateSettingsFile(s);
  bool snapshot_wanted = false;
  bool unguarded = false;
  for (const Key key : keys) {
    const KeyInfo& info = Describe(key);
    if (info.reader != Reader::kSnapshot) continue;
    snapshot_wanted = true;
    unguarded = unguarded || !info.guarded;
  }
  // The profile functions read no snapshot: an empty one stands in.
  os::Result<IniSnapshot> snapshot = IniSnapshot::FromText("");
  if (snapshot_wanted) snapshot = IniSnapshot::Read(s.SettingsFile);
  if (!snapshot && unguarded) return snapshot.error();
  for (const Key key : keys) {
    const KeyInfo& info = Describe(key);
    if (info.reader == Reader::kSnapshot && !snapshot) continue;  // guarded: as it was
    if (info.text == nullptr) {
      s.language = static_cast<std::uint8_t>(snapshot->ReadInteger(info.section, info.name, 0));
      continue;
    }
    std::string& value = s.*info.text;
    value = ReadText(info, *snapshot, s.SettingsFile, value);
  }
  return {};
}

os::Status WriteLanguage(const std::string& settings_file, int language) {
  const KeyInfo& key = Describe(Key::kLanguage);
  return ProfileFile(settings_file)
      .WriteInteger(std::string(key.section), std::string(key.name), language);
}

void ReadLanguageGuarded(Settings& s) {
  s.language = 0;
  // A guarded read: when the file cannot be read, English stands.
  (void)ReadKeys(s, {Key::kLanguage});
}

}  // namespace settings
