// The checker of a package, for its parts in check/: what each part of it
// reads (the package folder, what a file is by its first bytes) and the
// one class that walks a package, whose members are made in
// check/PackageCheck.cpp (the run), check/CheckSettings.cpp (the installer
// and its settings file), check/CheckValues.cpp (the values) and
// check/CheckContent.cpp (containers, their content, registry file and
// banner).
#pragma once

#include "check/PackageCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

#include "check/PageReferences.h"
#include "check/Text.h"
#include "installer/InstallRules.h"
#include "installer/PackageFiles.h"
#include "installer/Sequence.h"
#include "os/archive.h"
#ifndef _WIN32
#include "installer/WindowsPackage.h"
#endif
#include "os/error.h"
#include "os/files.h"
#include "os/ini.h"
#include "os/picture.h"
#include "resources/Forms.h"
#include "settings/IniFiles.h"
#include "settings/Settings.h"

namespace check::internal {

namespace fs = std::filesystem;
using os::ini::LineKind;
using os::ini::SameName;

constexpr std::string_view kSections[] = {"main", "link", "run"};

// The installer's keys, in the order the report lists them.
using KnownKey = settings::KeyInfo;
using settings::kKeys;

// Lines the system's registry tool accepts as the first line of its files.
constexpr std::string_view kRegistryHeaders[] = {"Windows Registry Editor Version 5.00",
                                                 "REGEDIT4"};

// A value that never comes out of a reader: marks a key not found.
inline const std::string kNotFound = "\n";

inline bool IsKnownSection(std::string_view name) {
  return std::any_of(std::begin(kSections), std::end(kSections),
                     [&](std::string_view s) { return SameName(s, name); });
}

inline const KnownKey* KnownKeyNamed(std::string_view name) {
  for (const KnownKey& k : kKeys)
    if (SameName(k.name, name)) return &k;
  return nullptr;
}

inline std::string KeyLabel(std::string_view section, std::string_view key) {
  return "[" + std::string(section) + "] " + std::string(key);
}

inline bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && SameName(s.substr(s.size() - tail.size()), tail);
}

// --- The package folder -------------------------------------------------------

struct Entry {
  std::string name;
  bool file = false;
  bool folder = false;
  std::string what;  // what it is when no file: "a folder", "a device", ... (WhatIsAt)
};

// What stands at a folder's entry, links followed as opening it would: "" for
// a file, else the words for it ("a folder", "a named pipe (FIFO)", "a device", "a
// socket", "a link that leads to nothing", "a link in a loop").
inline std::string WhatIsAt(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.status(ec);
  if (ec) {
    if (ec == std::errc::too_many_symbolic_link_levels) return "a link in a loop";
    if (ec == std::errc::no_such_file_or_directory) return "a link that leads to nothing";
    return "a file that cannot be looked at (" + ec.message() + ")";
  }
  switch (status.type()) {
    case fs::file_type::regular:
      return "";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a named pipe (FIFO)";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a file";
  }
}

class Folder {
 public:
  explicit Folder(const std::string& path) : path_(path) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(path), ec);
    if (ec) throw CouldNotCheck("cannot read the folder \"" + path + "\": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw CouldNotCheck("cannot read the folder \"" + path + "\": " + ec.message());
      std::error_code type_ec;
      entries_.push_back({it->path().filename().string(), it->is_regular_file(type_ec),
                          it->is_directory(type_ec), WhatIsAt(*it)});
    }
    if (ec) throw CouldNotCheck("cannot read the folder \"" + path + "\": " + ec.message());
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }

  const std::vector<Entry>& entries() const { return entries_; }

  const Entry* Exact(std::string_view name) const {
    for (const Entry& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  // An entry whose name differs from `name` only in letter case.
  const Entry* OtherCase(std::string_view name) const {
    for (const Entry& e : entries_)
      if (e.name != name && SameName(e.name, name)) return &e;
    return nullptr;
  }
  // The entry the system's file names lead to: Windows ignores letter case.
  const Entry* Find(std::string_view name, System system) const {
    if (const Entry* e = Exact(name)) return e;
    return system == System::Windows ? OtherCase(name) : nullptr;
  }

  std::string PathOf(const Entry& e) const { return os::JoinPath(path_, e.name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<Entry> entries_;
};

// --- What a file is, told by its first bytes -------------------------------------

enum class FileKind { LinuxProgram, Script, WindowsProgram, Empty, Other, Unreadable };

inline FileKind KindOf(const std::string& path) {
  // Never opened unless a regular file: opening a FIFO waits for a writer.
  if (os::TypeOf(path) != os::FileType::kRegular) return FileKind::Other;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileKind::Unreadable;
  char head[4] = {};
  in.read(head, sizeof head);
  const auto n = in.gcount();
  if (n == 0) return FileKind::Empty;
  if (n == 4 && std::memcmp(head,
                            "\x7f"
                            "ELF",
                            4) == 0)
    return FileKind::LinuxProgram;
  if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return FileKind::WindowsProgram;
  if (n >= 2 && head[0] == '#' && head[1] == '!') return FileKind::Script;
  return FileKind::Other;
}

enum class PictureKind { Jpeg, Png, Gif, Bmp, Other };

inline PictureKind PictureKindOf(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return PictureKind::Jpeg;
  if (bytes.starts_with("\x89PNG")) return PictureKind::Png;
  if (bytes.starts_with("GIF8")) return PictureKind::Gif;
  if (bytes.starts_with("BM")) return PictureKind::Bmp;
  return PictureKind::Other;
}

inline const char* PictureKindName(PictureKind k) {
  switch (k) {
    case PictureKind::Jpeg:
      return "JPEG";
    case PictureKind::Png:
      return "PNG";
    case PictureKind::Gif:
      return "GIF";
    case PictureKind::Bmp:
      return "BMP";
    case PictureKind::Other:
      break;
  }
  return "unknown";
}

// Where the value of a line ends and a comment the packager meant begins: a
// ";" after a blank.
inline std::optional<size_t> TrailingComment(std::string_view value) {
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return i;
  }
  return std::nullopt;
}

inline bool HoldsHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Mostly letters of the upper half, as Cyrillic text in Windows-1251 is.
inline bool LooksLikeWindows1251(std::string_view s) {
  size_t high = 0;
  size_t letters = 0;
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    ++high;
    if (b >= 0xC0 || b == 0xA8 || b == 0xB8) ++letters;
  }
  return high > 0 && letters * 10 >= high * 8;
}

// --- The checker ----------------------------------------------------------------

struct SectionAt {
  std::string name;
  int line = 0;
};
struct KeyAt {
  size_t section = 0;  // index into the sections
  std::string name;
  std::string value;
  int line = 0;
};

class Checker {
 public:
  Checker(const Options& options, Report& report)
      : options_(options), report_(report), folder_(options.folder) {}

  void Run();

 private:
  void Add(Severity severity, std::string file, int line, std::string key, std::string message,
           std::string fix);
  void AddIni(Severity severity, int line, std::string key, std::string message, std::string fix);

  System system() const { return report_.system; }
  bool linux_target() const { return report_.system == System::Linux; }

  // --- The installer and its settings file's name ---

  static bool IsOtherPackageProgram(std::string_view name);

  void FindInstaller();

  // --- The settings file ---

  void ReadSettings();

  void ReportMissingSettings(const Entry* in_the_way);

  void WalkLines();

  // The line each known key is read from.
  void LocateKeys();

  // The key as a reader finds it: in the last section of that name and its
  // last occurrence there (or the first of both).
  const KeyAt* Effective(std::string_view section, std::string_view key, bool first) const;

  const KeyReading& Reading(std::string_view key) const;

  void CheckByteOrderMark();

  void CheckCharset();

  void CheckSections();

  bool IsFirst(size_t index) const;

  void CheckRepeatedKeys();

  static std::string KeysOf(std::string_view section);

  // --- Values ---

  void CheckValues();

  bool Commented(std::string_view key) const;

  void CheckLanguage();

  void CheckInstallType();

  void CheckProductName();

  void CheckPage(const KeyReading& r, std::span<const char* const> pages,
                 std::span<const char* const> other_language, const std::string& language);

  void CheckPageFile(const KeyReading& r, const char* page);

  // The files the page refers to, as its view loads them: from the package.
  // Why the picture at `path` is not shown, when its header claims a size
  // past the pictures' limits (os/picture.h); nothing for any other file.
  static std::optional<std::string> PictureTooLarge(const std::string& path);

  void CheckPageReferences(const Entry& page);

  void CheckShortcut();

  void CheckRelativePath(const KeyReading& r);

  void CheckLongLines();

  // --- Containers and their content ---

  struct Listed {
    std::string container;
    std::vector<std::string> files;
  };

  void CheckContainers();

  // Whether the container is there (as the installer finds it).
  bool CheckContainer(const std::string& name);

  // flink and frun against the files the containers put in place.
  void CheckContent();

  void FindInContent(const KeyReading& r, const std::string& consequence);

  // --- Registry file and banner ---

  void CheckRegistryFile();

  void CheckBanner();

  void AddBannerKind(const Entry& e, PictureKind kind, const std::string& fix);

  // The banner's box in the installer window's definition.
  static ui::Rect BannerBox();
  static std::string BannerSize();

  const Options& options_;
  Report& report_;
  Folder folder_;
  std::string text_;
  std::vector<SectionAt> sections_;
  std::vector<KeyAt> keys_;
  std::vector<int> long_lines_;
  std::vector<std::string> commented_;
  int present_ = 0;
  std::vector<Listed> listed_;
  std::vector<std::string> not_listed_;
};

}  // namespace check::internal
