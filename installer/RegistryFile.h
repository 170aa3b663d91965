// The keys a registry file (Pelgar.reg) names, read before the system's
// registry tool imports it, so that the installation's record can keep
// them as they were (installer/RegistryRecord.h).  Both forms the tool
// imports: "REGEDIT4" in the ANSI code page and "Windows Registry Editor
// Version 5.00" in UTF-16LE with its byte order mark.
//
// Reading errs on the side of too many keys: every line that begins with
// "[" and holds a "]" is taken, as the tool takes it, whatever stands
// around it (a key kept that the import leaves alone is put back as it
// is).  Nothing in the file can make the reading fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// A key's name as the record keeps it: the hive by its long name
// ("HKEY_CURRENT_USER"; "HKCU" and the other short forms are read as it),
// then each part after one backslash, UTF-8.  Empty when `name` begins
// with no hive.  Empty parts (two backslashes in a row, one at the end)
// are left out, as the registry leaves them.
std::string NormalKeyName(std::string_view name);

struct RegistryFileKeys {
  // The keys the import creates or writes values into, normal names, in
  // the file's order, each once.
  std::vector<std::string> written;
  // The keys it deletes ([-KEY]), the same way.
  std::vector<std::string> deleted;
};

// The keys of a registry file's bytes.  A file in the ANSI form is read in
// the system's ANSI code page on Windows, as the tool reads it; elsewhere,
// where the prefix's code page cannot be told, as Windows-1251 (the code
// page of the Cyrillic Windows the packages come from) where it is not
// plain ASCII.
RegistryFileKeys ReadRegistryFileKeys(std::string_view bytes);

// The parts of a normal key name below its hive: 0 for the hive itself.
std::size_t KeyDepth(std::string_view key);

// The key `depth` parts below the hive on the way to `key` (its hive for
// 0; the key itself when that is as deep).
std::string KeyAtDepth(std::string_view key, std::size_t depth);

// Whether `key` is `ancestor` or below it, ASCII letters in either case
// alike (as the registry compares them).
bool KeyWithin(std::string_view key, std::string_view ancestor);

// The least depth of a key that an installation keeps and an uninstall
// deletes and puts back: never a hive nor a key directly below it
// ("HKEY_CURRENT_USER\Software"), only one below those
// ("HKEY_CURRENT_USER\Software\Vendor").
inline constexpr std::size_t kLeastKeptDepth = 2;

// Whether a record may name `key`: a normal name of a known hive, at least
// kLeastKeptDepth deep, with no control character.
bool KeepableKey(std::string_view key);

// Whether `key` is one that `keys` names (any letter case), or one of
// their parents.
bool NamedOrParent(std::string_view key, const RegistryFileKeys& keys);
bool Named(std::string_view key, const RegistryFileKeys& keys);

}  // namespace installer
