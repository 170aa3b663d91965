#include "check/PackageCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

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

namespace check {

const char* SeverityName(Severity s) {
  switch (s) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      return "note";
  }
  return "";
}

const char* SystemName(System s) { return s == System::Windows ? "Windows" : "Linux"; }

int Report::Count(Severity s) const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                        [s](const Finding& f) { return f.severity == s; }));
}

ArchiveListing ListContainerArchive(const std::string& path) {
  using State = ArchiveListing::State;
  const os::ContainerInfo info = os::ClassifyContainer(path);
  if (info.kind == os::ContainerKind::kWindowsProgram) {
    switch (info.reason) {
      case os::ProgramReason::kOtherInstaller:
        return {State::RunsAsProgram,
                {},
                "an installer made with another tool: it runs through Wine on Linux (made with " +
                    info.detail + ")"};
      case os::ProgramReason::kRunsProgram:
        return {State::RunsAsProgram,
                {},
                "a self-extractor that runs " + info.detail +
                    " once its files are out: it runs through Wine on Linux"};
      case os::ProgramReason::kLibraryCannotRead:
        return {State::RunsAsProgram,
                {},
                "this system's archive library cannot read its archive (" + info.detail +
                    "): it runs through Wine on Linux"};
      case os::ProgramReason::kPlain:
        return {State::NoArchive, {}, ""};
    }
  }
  // Archives this system does not read (on Windows all but the zip archives
  // of pelgar-pack's containers, which run themselves) are not listed.
  if (info.kind != os::ContainerKind::kWindowsArchive) return {};
  // The installer's own words for what stops it; on Windows the container
  // program's reason, which its exit code stands for.
  const auto failed = [](const os::ArchiveError& e) {
    const State state = e.problem() == os::ArchiveProblem::kDamaged      ? State::Damaged
                        : e.problem() == os::ArchiveProblem::kUnreadable ? State::Unreadable
                                                                         : State::Refused;
#ifndef _WIN32
    return ArchiveListing{state, {}, installer::ArchiveFailureReason(false, e)};
#else
    return ArchiveListing{state, {}, e.what()};
#endif
  };
  // The entries held to the extraction's rules, then the data read to its
  // end, checksums included.
  const auto entries = os::ListArchive(path);
  if (!entries) return failed(entries.error());
  if (const auto tested = os::TestArchive(path); !tested) return failed(tested.error());
  ArchiveListing listing{State::Listed, {}, ""};
  for (const os::ArchiveEntry& e : *entries)
    if (!e.folder) listing.files.push_back(e.name);
  return listing;
}

namespace {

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
const std::string kNotFound = "\n";

bool IsKnownSection(std::string_view name) {
  return std::any_of(std::begin(kSections), std::end(kSections),
                     [&](std::string_view s) { return SameName(s, name); });
}

const KnownKey* KnownKeyNamed(std::string_view name) {
  for (const KnownKey& k : kKeys)
    if (SameName(k.name, name)) return &k;
  return nullptr;
}

std::string KeyLabel(std::string_view section, std::string_view key) {
  return "[" + std::string(section) + "] " + std::string(key);
}

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && SameName(s.substr(s.size() - tail.size()), tail);
}

// --- The package folder -------------------------------------------------------

struct Entry {
  std::string name;
  bool file = false;
  bool folder = false;
};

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
                          it->is_directory(type_ec)});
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

 private:
  std::string path_;
  std::vector<Entry> entries_;
};

// --- What a file is, told by its first bytes -------------------------------------

enum class FileKind { LinuxProgram, Script, WindowsProgram, Empty, Other, Unreadable };

FileKind KindOf(const std::string& path) {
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

PictureKind PictureKindOf(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return PictureKind::Jpeg;
  if (bytes.starts_with("\x89PNG")) return PictureKind::Png;
  if (bytes.starts_with("GIF8")) return PictureKind::Gif;
  if (bytes.starts_with("BM")) return PictureKind::Bmp;
  return PictureKind::Other;
}

const char* PictureKindName(PictureKind k) {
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
std::optional<size_t> TrailingComment(std::string_view value) {
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return i;
  }
  return std::nullopt;
}

bool HoldsHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Mostly letters of the upper half, as Cyrillic text in Windows-1251 is.
bool LooksLikeWindows1251(std::string_view s) {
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

  void Run() {
    report_.folder = options_.folder;
    FindInstaller();
    ReadSettings();
    CheckContainers();
    CheckContent();
    CheckRegistryFile();
    CheckBanner();
    // The settings file's findings in the order of its lines, then the
    // rest in the order they were made.
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [this](const Finding& a, const Finding& b) {
                       const bool a_ini = a.file == report_.settings_file;
                       const bool b_ini = b.file == report_.settings_file;
                       if (a_ini != b_ini) return a_ini;
                       return a_ini && a.line < b.line;
                     });
  }

 private:
  void Add(Severity severity, std::string file, int line, std::string key, std::string message,
           std::string fix) {
    report_.findings.push_back(
        {severity, std::move(file), line, std::move(key), std::move(message), std::move(fix)});
  }
  void AddIni(Severity severity, int line, std::string key, std::string message, std::string fix) {
    Add(severity, report_.settings_file, line, std::move(key), std::move(message), std::move(fix));
  }

  System system() const { return report_.system; }
  bool linux_target() const { return report_.system == System::Linux; }

  // --- The installer and its settings file's name ---

  static bool IsOtherPackageProgram(std::string_view name) {
    for (const char* c : installer::kContainers)
      if (SameName(name, c)) return true;
    return SameName(name, installer::kRussianContainer) || SameName(name, "reg") ||
           SameName(name, "reg.exe");
  }

  void FindInstaller() {
    std::string name = options_.installer;
    const Entry* entry = nullptr;
    if (!name.empty()) {
      if (name.find_first_of("/\\") != std::string::npos)
        throw CouldNotCheck(
            "--installer takes the installer's file name in the package folder, not "
            "a path: \"" +
            name + "\"");
      entry = folder_.Exact(name);
      if (entry == nullptr) entry = folder_.OtherCase(name);
    } else {
      std::vector<const Entry*> programs;
      for (const Entry& e : folder_.entries()) {
        if (!e.file || IsOtherPackageProgram(e.name)) continue;
        const FileKind k = KindOf(folder_.PathOf(e));
        if (k == FileKind::LinuxProgram || k == FileKind::WindowsProgram) programs.push_back(&e);
      }
      if (programs.size() > 1) {
        // The one with its settings file beside it.
        std::vector<const Entry*> with_settings;
        for (const Entry* p : programs)
          if (folder_.Exact(settings::SettingsFileFor(p->name))) with_settings.push_back(p);
        if (with_settings.size() != 1) {
          std::string names;
          for (const Entry* p : programs) names += (names.empty() ? "" : ", ") + p->name;
          throw CouldNotCheck("several programs could be the installer (" + names +
                              "): name it with --installer");
        }
        programs = with_settings;
      }
      if (programs.size() == 1) {
        entry = programs.front();
      } else {
        // No installer yet: the settings file tells its name.
        std::vector<std::string> ini_files;
        for (const Entry& e : folder_.entries())
          if (e.file && EndsWithNoCase(e.name, ".ini")) ini_files.push_back(e.name);
        name = ini_files.size() == 1 ? ini_files.front().substr(0, ini_files.front().size() - 4)
                                     : "Pelgar";
      }
    }
    if (entry != nullptr) name = entry->name;
    report_.installer = name;
    report_.installer_found = entry != nullptr && entry->file;

#ifdef _WIN32
    System system = System::Windows;
#else
    System system = System::Linux;
#endif
    if (EndsWithNoCase(name, ".exe")) system = System::Windows;
    FileKind kind = FileKind::Unreadable;
    if (report_.installer_found) {
      kind = KindOf(folder_.PathOf(*entry));
      if (kind == FileKind::LinuxProgram || kind == FileKind::Script) system = System::Linux;
      if (kind == FileKind::WindowsProgram) system = System::Windows;
    }
    report_.system = system;
    report_.settings_file = settings::SettingsFileFor(name);

    if (!report_.installer_found) {
      Add(Severity::Note, name, 0, "",
          "the installer is not in the package folder; the package is checked for " +
              std::string(SystemName(system)) + " as if it were named " + name,
          "copy the installer (Pelgar or Pelgar.exe, renamed as you like) into the folder");
      return;
    }
    if (kind != FileKind::LinuxProgram && kind != FileKind::WindowsProgram) {
      Add(Severity::Error, name, 0, "", "the installer is not a program",
          "copy the installer (Pelgar or Pelgar.exe) into the folder");
    } else if (linux_target() && os::HasExecuteBit(folder_.PathOf(*entry)) == false) {
      Add(Severity::Error, name, 0, "", "the installer is not executable", "chmod +x " + name);
    }
  }

  // --- The settings file ---

  void ReadSettings() {
    const std::string& ini_name = report_.settings_file;
    const Entry* entry = folder_.Find(ini_name, system());
    if (entry == nullptr || !entry->file) {
      ReportMissingSettings(entry);
      for (const KnownKey& k : kKeys)
        report_.keys.push_back({std::string(k.section), std::string(k.name), std::nullopt, 0,
                                k.reader == settings::Reader::kProfile});
      return;
    }
    const std::string path = folder_.PathOf(*entry);
    const os::FileContent content = os::ReadWholeFile(path);
    if (content.error != 0)
      throw CouldNotCheck("cannot read \"" + path + "\": " + os::SystemReason(content.error));
    text_ = content.bytes;

    const auto ini = settings::IniSnapshot::Read(path, linux_target());
    if (!ini) throw CouldNotCheck(ini.error().what());
    for (const KnownKey& k : kKeys) {
      KeyReading r{std::string(k.section), std::string(k.name), std::nullopt, 0,
                   k.reader == settings::Reader::kProfile};
      // Each by its reader, as the installer reads it.
      const std::string value = settings::ReadText(k, *ini, path, kNotFound, linux_target());
      if (value != kNotFound) r.value = value;
      report_.keys.push_back(std::move(r));
    }

    if (text_.starts_with("\xFF\xFE") || text_.starts_with("\xFE\xFF")) {
      AddIni(Severity::Error, 0, "",
             "the file is UTF-16 text; the installer reads 8-bit text and finds no key in it",
             "save " + ini_name +
                 (linux_target() ? " as UTF-8" : " as ANSI (Windows-1251 for Russian)"));
      for (KeyReading& r : report_.keys) r.value.reset();
      return;
    }
    WalkLines();
    LocateKeys();
    CheckByteOrderMark();
    CheckCharset();
    CheckSections();
    CheckRepeatedKeys();
    CheckValues();
  }

  void ReportMissingSettings(const Entry* in_the_way) {
    const std::string& ini_name = report_.settings_file;
    if (in_the_way != nullptr) {
      AddIni(Severity::Error, 0, "", "a folder, not the settings file",
             "put the settings file " + ini_name + " in its place");
      return;
    }
    if (const Entry* other = folder_.OtherCase(ini_name)) {
      AddIni(Severity::Error, 0, "",
             "not found: the file here is named " + other->name +
                 ", and Linux tells letter case apart",
             "rename " + other->name + " to " + ini_name);
      return;
    }
    for (const Entry& e : folder_.entries()) {
      if (!e.file || !EndsWithNoCase(e.name, ".ini")) continue;
      AddIni(
          Severity::Error, 0, "",
          "missing: the installer " + report_.installer + " reads " + ini_name + ", not " + e.name,
          "rename " + e.name + " to " + ini_name + ", or the installer after it");
      return;
    }
    AddIni(Severity::Error, 0, "",
           "missing: no welcome page, no shortcut option, and Install never becomes available",
           "write " + ini_name + " beside the installer (docs/packaging.md shows one)");
  }

  void WalkLines() {
    int n = 0;
    for (const os::ini::Line& l : os::ini::SplitLines(text_)) {
      ++n;
      if (l.text.size() > settings::ProfileFile::kMaxValue) long_lines_.push_back(n);
      const os::ini::ParsedLine p = os::ini::ParseLine(l.text);
      switch (p.kind) {
        case LineKind::Blank:
        case LineKind::Comment:
          break;
        case LineKind::Section:
          sections_.push_back({std::string(p.name), n});
          break;
        case LineKind::Key:
          if (sections_.empty()) {
            const KnownKey* k = KnownKeyNamed(p.name);
            // Keys under a header the byte-order mark hides: the mark's finding.
            if (text_.starts_with("\xEF\xBB\xBF")) break;
            AddIni(k ? Severity::Error : Severity::Warning, n, "",
                   "\"" + Printable(p.name) + "\" comes before any section header and is not read",
                   k ? "move it under [" + std::string(k->section) + "]"
                     : "move it under its section, or remove it");
          } else {
            keys_.push_back({sections_.size() - 1, std::string(p.name), std::string(p.value), n});
          }
          break;
        case LineKind::Other: {
          if (n == 1 && text_.starts_with("\xEF\xBB\xBF")) break;  // the mark's own finding
          const std::string_view line = os::ini::Trim(l.text);
          if (line.front() == '[') {
            AddIni(Severity::Error, n, "",
                   "not a section header: a header is the whole line \"[name]\", so the keys below "
                   "stay in the section before",
                   "write the header alone on its line, the comment on a line of its own");
          } else {
            AddIni(Severity::Warning, n, "",
                   "neither a key (no \"=\"), a section header nor a comment: the installer "
                   "ignores it",
                   "write key=value, or start a comment with ;");
          }
          break;
        }
      }
    }
  }

  // The line each known key is read from.
  void LocateKeys() {
    for (KeyReading& r : report_.keys) {
      if (!r.value) continue;
#ifdef _WIN32
      const bool first = r.profile_reader;  // the system's profile functions take the first
#else
      const bool first = false;
#endif
      if (const KeyAt* k = Effective(r.section, r.key, first)) r.line = k->line;
    }
  }

  // The key as a reader finds it: in the last section of that name and its
  // last occurrence there (or the first of both).
  const KeyAt* Effective(std::string_view section, std::string_view key, bool first) const {
    std::optional<size_t> chosen;
    for (size_t i = 0; i < sections_.size(); ++i) {
      if (!SameName(sections_[i].name, section)) continue;
      chosen = i;
      if (first) break;
    }
    if (!chosen) return nullptr;
    const KeyAt* found = nullptr;
    for (const KeyAt& k : keys_) {
      if (k.section != *chosen || !SameName(k.name, key)) continue;
      found = &k;
      if (first) break;
    }
    return found;
  }

  const KeyReading& Reading(std::string_view key) const {
    for (const KeyReading& r : report_.keys)
      if (r.key == key) return r;
    return report_.keys.front();  // every known key has its reading
  }

  void CheckByteOrderMark() {
    if (!text_.starts_with("\xEF\xBB\xBF")) return;
    const auto first =
        os::ini::ParseLine(os::ini::SplitLines(std::string_view(text_).substr(3)).front().text);
    if (first.kind == LineKind::Section) {
      AddIni(Severity::Error, 1, "",
             "a UTF-8 byte-order mark before [" + Printable(first.name) +
                 "] makes the line no section header, so its keys are not read",
             "save " + report_.settings_file + " without a byte-order mark");
    } else {
      AddIni(Severity::Warning, 1, "",
             "a UTF-8 byte-order mark: the installer takes it for text of the first line",
             "save " + report_.settings_file + " without a byte-order mark");
    }
  }

  void CheckCharset() {
    const std::string_view body =
        std::string_view(text_).substr(text_.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    if (!HoldsHighBytes(body)) return;
    const bool utf8 = IsUtf8(body);
    if (utf8 == linux_target()) return;

    // The first line with such text, preferring one whose value the
    // installer uses.
    int first_line = 0;
    std::string used_key;
    int n = 0;
    for (const os::ini::Line& l : os::ini::SplitLines(text_)) {
      ++n;
      std::string_view t = l.text;
      if (n == 1 && t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
      if (!HoldsHighBytes(t)) continue;
      if (first_line == 0) first_line = n;
      for (const KeyReading& r : report_.keys) {
        if (r.line == n && r.key != "language" && used_key.empty()) {
          used_key = KeyLabel(r.section, r.key);
          first_line = n;
        }
      }
    }
    const Severity severity = used_key.empty() ? Severity::Warning : Severity::Error;
    if (utf8) {
      AddIni(
          severity, first_line, used_key,
          "UTF-8 text: the Windows installer reads the ANSI code page (Windows-1251 on a Russian "
          "system), so these letters come out garbled",
          "save " + report_.settings_file + " as ANSI (Windows-1251 for Russian)");
    } else {
      // The installer's own decision (settings::ReadAsWindows1251): the
      // text is converted, and only a file that is not Windows-1251 at all
      // comes out garbled.
      AddIni(Severity::Warning, first_line, used_key,
             std::string("not UTF-8: the Linux installer reads the whole file as written on "
                         "Windows, read as Windows-1251") +
                 (LooksLikeWindows1251(body) ? ""
                                             : " (it does not look like Windows-1251: these "
                                               "letters may come out garbled)"),
             "save " + report_.settings_file + " as UTF-8 (iconv -f CP1251 -t UTF-8)");
    }
  }

  void CheckSections() {
    for (size_t i = 0; i < sections_.size(); ++i) {
      const SectionAt& s = sections_[i];
      if (!IsKnownSection(s.name)) {
        // Known keys under it are lost.
        std::string lost;
        for (const KeyAt& k : keys_)
          if (k.section == i && KnownKeyNamed(k.name)) lost += (lost.empty() ? "" : ", ") + k.name;
        AddIni(lost.empty() ? Severity::Warning : Severity::Error, s.line,
               "[" + Printable(s.name) + "]",
               "a section the installer does not read" +
                   (lost.empty() ? std::string() : " (it holds " + Printable(lost) + ")"),
               "the installer reads [main], [link] and [run]: check the spelling");
        continue;
      }
      // Repeated: the in-memory reader sees only the last one of a name.
      size_t last = i;
      for (size_t j = i + 1; j < sections_.size(); ++j)
        if (SameName(sections_[j].name, s.name)) last = j;
      if (last == i) continue;
      std::string hidden;
      for (const KeyAt& k : keys_)
        if (k.section == i && KnownKeyNamed(k.name))
          hidden += (hidden.empty() ? "" : ", ") + k.name;
      std::string message = "[" + Printable(s.name) + "] appears again on line " +
                            std::to_string(sections_[last].line) +
                            ": the installer reads only the last one";
      message += hidden.empty() ? "" : ", so " + Printable(hidden) + " here is not read";
      Severity severity = Severity::Warning;
      if (SameName(s.name, "main") && !linux_target() && IsFirst(i)) {
        // Windows' profile functions write into the first section of a name.
        message +=
            "; on Windows the language the user picks is written here, into the first "
            "[main], and never read back: the installer stays in English";
        severity = Severity::Error;
      } else if (SameName(s.name, "link") && IsFirst(i)) {
        message +=
            "; on Windows flink is read from the first [link] (here), on Linux from the last";
      }
      AddIni(severity, s.line, "[" + Printable(s.name) + "]", message,
             "merge the [" + Printable(s.name) + "] sections into one");
    }
  }

  bool IsFirst(size_t index) const {
    for (size_t j = 0; j < index; ++j)
      if (SameName(sections_[j].name, sections_[index].name)) return false;
    return true;
  }

  void CheckRepeatedKeys() {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const KeyAt& k = keys_[i];
      const SectionAt& s = sections_[k.section];
      const KnownKey* known = KnownKeyNamed(k.name);
      if (!IsKnownSection(s.name)) continue;  // told with the section
      if (known == nullptr) {
        const bool hash = k.name.starts_with("#") || k.name.starts_with("//");
        AddIni(Severity::Warning, k.line, KeyLabel(Printable(s.name), Printable(k.name)),
               hash ? "\"" + k.name.substr(0, k.name.starts_with("#") ? 1 : 2) +
                          "\" does not start a comment: only \";\" at the start of a line does"
                    : "a key the installer does not read",
               hash ? "start the comment with ;"
                    : "check the spelling; the installer reads " + KeysOf(s.name));
        continue;
      }
      if (!SameName(known->section, s.name)) {
        AddIni(Severity::Error, k.line, KeyLabel(Printable(s.name), Printable(k.name)),
               std::string(known->name) + " is read from [" + std::string(known->section) +
                   "], not [" + Printable(s.name) + "]",
               "move the line under [" + std::string(known->section) + "]");
        continue;
      }
      // Repeated in the same section: the last one counts.
      size_t last = i;
      for (size_t j = i + 1; j < keys_.size(); ++j)
        if (keys_[j].section == k.section && SameName(keys_[j].name, k.name)) last = j;
      if (last == i) continue;
      bool first = true;
      for (size_t j = 0; j < i; ++j)
        if (keys_[j].section == k.section && SameName(keys_[j].name, k.name)) first = false;
      std::string message = k.name + " appears again on line " + std::to_string(keys_[last].line) +
                            ": the installer reads the last one (\"" +
                            Printable(keys_[last].value) + "\")";
      if (known->reader == settings::Reader::kProfile && first)
        message += "; on Windows the system's profile functions read the first one (this line)";
      AddIni(Severity::Warning, k.line, KeyLabel(known->section, known->name), message,
             "keep one " + std::string(known->name) + " line");
    }
  }

  static std::string KeysOf(std::string_view section) {
    std::string keys;
    for (const KnownKey& k : kKeys)
      if (SameName(k.section, section)) keys += (keys.empty() ? "" : ", ") + std::string(k.name);
    return keys;
  }

  // --- Values ---

  void CheckValues() {
    for (const KeyReading& r : report_.keys) {
      if (!r.value) continue;
      if (const auto at = TrailingComment(*r.value)) {
        commented_.push_back(r.key);
        const std::string meant(os::ini::Trim(std::string_view(*r.value).substr(0, *at)));
        const bool harmless = r.key == "language" || r.key == "fdesc";
        AddIni(harmless ? Severity::Warning : Severity::Error, r.line, KeyLabel(r.section, r.key),
               "the value runs to the end of the line, comment included: it reads \"" +
                   Printable(*r.value) + "\"",
               "put the comment on a line of its own: " + r.key + "=" + Printable(meant));
      }
    }
    CheckLanguage();
    CheckInstallType();
    CheckProductName();
    CheckPage(Reading("pageE"), installer::kEnglishPages, installer::kRussianPages, "English");
    CheckPage(Reading("pageR"), installer::kRussianPages, installer::kEnglishPages, "Russian");
    CheckShortcut();
    CheckRelativePath(Reading("flink"));
    CheckRelativePath(Reading("frun"));
    CheckLongLines();
  }

  bool Commented(std::string_view key) const {
    return std::find(commented_.begin(), commented_.end(), key) != commented_.end();
  }

  void CheckLanguage() {
    const KeyReading& r = Reading("language");
    if (!r.value || Commented(r.key) || *r.value == "0" || *r.value == "1") return;
    const auto number = settings::ParseInteger(*r.value);
    const bool russian = number && static_cast<std::uint8_t>(*number) == 1;
    AddIni(Severity::Warning, r.line, KeyLabel(r.section, r.key),
           "\"" + Printable(*r.value) + "\" reads as " + (russian ? "Russian" : "English") +
               (number ? "" : " (not a number)") + "; the installer itself writes 0 or 1",
           "language=0");
  }

  void CheckInstallType() {
    const KeyReading& r = Reading("itype");
    if (Commented(r.key)) return;
    const std::string value = r.value.value_or("");
    if (installer::InstallTypeOf(value) != installer::InstallType::Unrecognised) return;
    // The install types are lower-case words.
    std::string lower = value;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (installer::InstallTypeOf(lower) != installer::InstallType::Unrecognised) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             "\"" + value +
                 "\" is not an install type: they are compared in exact letter case, so Install "
                 "never becomes available",
             "itype=" + lower);
      return;
    }
    AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
           (value.empty()
                ? std::string(r.value ? "empty" : "missing")
                : "\"" + Printable(value) + "\" is not an install type the installer knows") +
               ": the folder dialog has no prompt and Install never becomes available",
           "itype=simple (or gothic, g2notr, goth3c)");
  }

  void CheckProductName() {
    const KeyReading& r = Reading("fname");
    if (Commented(r.key)) return;
    const std::string value = r.value.value_or("");
    const bool simple = installer::InstallTypeOf(Reading("itype").value.value_or("")) ==
                        installer::InstallType::Simple;
    const bool shortcut = !Reading("flink").value.value_or("").empty();
    if (value.empty()) {
      if (simple) {
        AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
               std::string(r.value ? "empty" : "missing") +
                   ": a \"simple\" install goes straight into the folder the user picks, and the "
                   "shortcut is named \".lnk\"",
               "fname=<the product's name>");
      } else if (shortcut) {
        AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
               std::string(r.value ? "empty" : "missing") + ": the shortcut is named \".lnk\"",
               "fname=<the product's name>");
      }
      return;
    }
    if (value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             "\"" + Printable(value) +
                 "\" holds / \\ or ..: the product folder and the shortcut's "
                 "name leave the folder they belong in",
             "fname=<a plain name without / \\ or ..>");
    } else if (!linux_target() && value.find_first_of("<>:\"|?*") != std::string::npos) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             "\"" + Printable(value) +
                 "\" holds a character Windows refuses in a file name (< > : \" | ? *)",
             "fname=<a name without < > : \" | ? *>");
    }
  }

  void CheckPage(const KeyReading& r, std::span<const char* const> pages,
                 std::span<const char* const> other_language, const std::string& language) {
    if (Commented(r.key)) return;
    const std::string value = r.value.value_or("");
    const std::string fix = r.key + "=" + pages.front() + " (or " + pages.back() + ")";
    if (value.empty()) {
      AddIni(Severity::Warning, r.line, KeyLabel(r.section, r.key),
             std::string(r.value ? "empty" : "missing") + ": the " + language +
                 " welcome area stays blank",
             fix);
      return;
    }
    const auto named = [&](std::span<const char* const> names, bool exact) -> const char* {
      for (const char* page : names)
        if (exact ? value == page : SameName(value, page)) return page;
      return nullptr;
    };
    if (const char* page = named(pages, true)) {
      CheckPageFile(r, page);
      return;
    }
    if (const char* page = named(pages, false)) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             "\"" + value + "\" is compared in exact letter case: the " + language +
                 " welcome area stays blank",
             r.key + "=" + page);
      return;
    }
    if (named(other_language, false) != nullptr) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             "\"" + value + "\" is the other language's page; " + r.key + " takes " +
                 pages.front() + " or " + pages.back() + ", so the " + language +
                 " welcome area stays blank",
             fix);
      return;
    }
    AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
           "\"" + Printable(value) + "\" is not a welcome page the installer knows: the " +
               language + " welcome area stays blank",
           fix + ", and name the file so");
  }

  void CheckPageFile(const KeyReading& r, const char* page) {
    const Entry* e = folder_.Find(page, system());
    if (e != nullptr && e->file) return;
    if (const Entry* other = folder_.OtherCase(page); other != nullptr && e == nullptr) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             std::string(page) + " is not in the package: the file here is named " + other->name +
                 ", and Linux tells letter case apart",
             "rename " + other->name + " to " + page);
      return;
    }
    AddIni(
        Severity::Error, r.line, KeyLabel(r.section, r.key),
        std::string(page) + " is named but not in the package folder (the installer's own folder)",
        "add " + std::string(page) + " beside the installer");
  }

  void CheckShortcut() {
    const KeyReading& r = Reading("flink");
    if (!r.value.value_or("").empty()) return;
    const bool described = !Reading("fdesc").value.value_or("").empty() ||
                           !Reading("fparam").value.value_or("").empty();
    AddIni(described ? Severity::Warning : Severity::Note, r.line, KeyLabel(r.section, r.key),
           std::string(r.value ? "empty" : "missing") +
               ": no shortcut is offered (\"Create shortcut\" stays greyed out)" +
               (described ? ", although fdesc or fparam describe one" : ""),
           "flink=<the program to start, relative to the destination>");
  }

  void CheckRelativePath(const KeyReading& r) {
    if (!r.value || r.value->empty() || Commented(r.key)) return;
    const std::string& v = *r.value;
    // A "\\" separates folders on both systems (os::FindPathBelow).
    if (v.front() == '/' || v.front() == '\\' || (v.size() > 1 && v[1] == ':') ||
        v.find("..") != std::string::npos) {
      AddIni(Severity::Warning, r.line, KeyLabel(r.section, r.key),
             "\"" + Printable(v) +
                 "\" is read relative to the destination; it should name a file "
                 "below it",
             r.key + "=<a path below the destination, such as System/Game.exe>");
    }
  }

  void CheckLongLines() {
    for (int n : long_lines_) {
      const KeyReading& flink = Reading("flink");
      if (flink.line == n) {
        AddIni(Severity::Error, n, KeyLabel(flink.section, flink.key),
               "longer than 2,047 characters: the system's profile functions cut flink there",
               "shorten flink");
      } else {
        AddIni(Severity::Warning, n, "",
               "longer than 2,047 characters, more than the system's profile functions read",
               "shorten the line");
      }
    }
  }

  // --- Containers and their content ---

  struct Listed {
    std::string container;
    std::vector<std::string> files;
  };

  void CheckContainers() {
    std::vector<std::string> missing;
    for (const char* name : installer::kContainers)
      if (!CheckContainer(name)) missing.push_back(name);
    const bool russian = CheckContainer(installer::kRussianContainer);

    if (missing.size() == std::size(installer::kContainers)) {
      Add(Severity::Error, installer::kContainers[0], 0, "",
          "no container (neither main_container.exe nor data_container.exe): the installation "
          "ends with Finish having installed nothing",
          "add main_container.exe (docs/packaging.md: the container contract)");
    } else {
      for (const std::string& name : missing)
        Add(Severity::Note, name, 0, "", "not in the package: this step is skipped", "");
    }
    Add(Severity::Note, installer::kRussianContainer, 0, "",
        russian ? "\"Russian version\" will be offered (russian_container.exe is in the package)"
                : "\"Russian version\" will not be offered (no russian_container.exe)",
        "");
  }

  // Whether the container is there (as the installer finds it).
  bool CheckContainer(const std::string& name) {
    const Entry* e = folder_.Find(name, system());
    if (e == nullptr) {
      if (const Entry* other = folder_.OtherCase(name)) {
        Add(Severity::Error, other->name, 0, "",
            "not found as " + name + ": Linux tells letter case apart", "rename it to " + name);
      }
      return false;
    }
    ++present_;
    const std::string path = folder_.PathOf(*e);
    if (const std::optional<std::string> why = installer::NotAProgram(path, false)) {
      Add(Severity::Error, e->name, 0, "",
          *why + ": the installation stops at this step, saying the container cannot be started",
          "replace it with the container program");
      return true;
    }
    const FileKind kind = KindOf(path);
    ArchiveListing listing;
    if (kind == FileKind::WindowsProgram) listing = options_.list_archive(path);
    using State = ArchiveListing::State;

    switch (kind) {
      case FileKind::Unreadable:
        Add(Severity::Error, e->name, 0, "", "cannot be read", "make the file readable");
        break;
      case FileKind::Empty:
      case FileKind::Other:
        Add(Severity::Error, e->name, 0, "",
            std::string(kind == FileKind::Empty ? "an empty file" : "not a program") +
                ": the installer cannot start it",
            "replace it with the container program");
        break;
      case FileKind::LinuxProgram:
      case FileKind::Script:
        if (!linux_target()) {
          Add(Severity::Error, e->name, 0, "",
              std::string(kind == FileKind::Script ? "a script" : "a Linux program") +
                  ", which Windows cannot start: the step is skipped",
              "ship a Windows container (a self-extracting archive)");
        } else if (os::HasExecuteBit(path) == false) {
          Add(Severity::Error, e->name, 0, "",
              "not executable: the installer cannot start it and skips the step",
              "chmod +x " + e->name);
        }
        break;
      case FileKind::WindowsProgram:
        if (listing.state == State::Damaged || listing.state == State::Unreadable ||
            listing.state == State::Refused) {
          Add(Severity::Error, e->name, 0, "",
              "the installer stops: it cannot be extracted: " + listing.detail,
              "build the container again");
        } else if (linux_target() && listing.state == State::RunsAsProgram) {
          Add(Severity::Warning, e->name, 0, "", listing.detail,
              "ship a self-extracting 7z or zip archive to install without Wine");
        } else if (linux_target() && listing.state == State::NoArchive) {
          Add(Severity::Warning, e->name, 0, "",
              "a Windows program without an archive the installer can read: the Linux installer "
              "can only start it through Wine, and fails where Wine is not installed",
              "ship a self-extracting 7z or zip archive");
        }
        break;
    }
    if (listing.state == State::Listed) {
      listed_.push_back({e->name, std::move(listing.files)});
    } else {
      not_listed_.push_back(e->name);
    }
    return true;
  }

  // flink and frun against the files the containers put in place.
  void CheckContent() {
    const KeyReading& flink = Reading("flink");
    const KeyReading& frun = Reading("frun");
    const bool wanted = !flink.value.value_or("").empty() || !frun.value.value_or("").empty();
    if (!wanted || present_ == 0) return;
    if (!not_listed_.empty()) {
      std::string names;
      for (size_t i = 0; i < not_listed_.size(); ++i)
        names += (i == 0 ? "" : i + 1 == not_listed_.size() ? " and " : ", ") + not_listed_[i];
      Add(Severity::Note, not_listed_.front(), 0, "",
          "flink and frun are not checked against the content: " + names +
              (not_listed_.size() == 1 ? " is not an archive" : " are not archives") +
              " this checker can list",
          "");
      return;
    }
    FindInContent(flink, "the shortcut points at nothing");
    FindInContent(frun, "nothing is opened after Finish");
  }

  void FindInContent(const KeyReading& r, const std::string& consequence) {
    if (!r.value || r.value->empty() || Commented(r.key)) return;
    auto normal = [](std::string s, bool fold) {
      std::replace(s.begin(), s.end(), '\\', '/');
      if (fold)
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      while (s.starts_with("./")) s.erase(0, 2);
      return s;
    };
    // Both installers find the file as Windows does (os::FindPathBelow):
    // "\\" separates folders, and letter case does not count.
    const std::string wanted = normal(*r.value, true);
    std::vector<std::string> holders;
    for (const Listed& l : listed_) {
      for (const std::string& f : l.files) {
        if (normal(f, true) == wanted) {
          holders.push_back(l.container);
          break;
        }
      }
    }
    if (holders.empty()) {
      AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
             "\"" + Printable(*r.value) + "\" is in no container's archive: " + consequence,
             r.key + "=<a file the containers install>");
    } else if (holders.size() == 1 && holders.front() == installer::kRussianContainer) {
      AddIni(Severity::Warning, r.line, KeyLabel(r.section, r.key),
             "\"" + Printable(*r.value) +
                 "\" is only in russian_container.exe: without \"Russian "
                 "version\" ticked, " +
                 consequence,
             "put it in main_container.exe or data_container.exe");
    }
  }

  // --- Registry file and banner ---

  void CheckRegistryFile() {
    const Entry* e = folder_.Find(installer::kRegistryFile, system());
    if (e == nullptr) {
      if (const Entry* other = folder_.OtherCase(installer::kRegistryFile))
        Add(Severity::Warning, other->name, 0, "",
            "not found as Pelgar.reg: Linux tells letter case apart, so the registry step is "
            "skipped",
            "rename it to Pelgar.reg");
      return;
    }
    if (!e->file) return;
    const os::FileContent content = os::ReadWholeFile(folder_.PathOf(*e));
    if (content.error != 0) {
      Add(Severity::Error, e->name, 0, "", "cannot be read: " + os::SystemReason(content.error),
          "make the file readable");
      return;
    }
    std::string_view bytes = content.bytes;
    std::string first;
    bool utf8_mark = false;
    if (bytes.starts_with("\xFF\xFE")) {
      // UTF-16 little-endian: the header is ASCII.
      for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const char c = bytes[i];
        if (bytes[i + 1] != 0 || c == '\r' || c == '\n') break;
        first += c;
      }
    } else {
      utf8_mark = bytes.starts_with("\xEF\xBB\xBF");
      if (utf8_mark) bytes.remove_prefix(3);
      first = std::string(bytes.substr(0, bytes.find_first_of("\r\n")));
    }
    first = std::string(os::ini::Trim(first));
    const bool header = std::find(std::begin(kRegistryHeaders), std::end(kRegistryHeaders),
                                  first) != std::end(kRegistryHeaders);
    if (!header) {
      Add(Severity::Error, e->name, 1, "",
          "no registry-file header (REGEDIT4 or Windows Registry Editor Version 5.00), so reg "
          "import refuses the file",
          "start the file with the line Windows Registry Editor Version 5.00");
    } else if (utf8_mark) {
      Add(Severity::Warning, e->name, 1, "",
          "a UTF-8 byte-order mark: the registry tool reads ANSI or UTF-16 files",
          "save Pelgar.reg as UTF-16 (Unicode) or ANSI");
    }
    if (linux_target() && folder_.Exact("reg") == nullptr) {
      Add(Severity::Note, e->name, 0, "",
          "on Linux the registry step starts a program named reg (beside the installer, in the "
          "working folder or on the search path), or Wine's in a game's prefix; without either "
          "the installer says the file was not applied",
          "");
    }
  }

  void CheckBanner() {
    const Entry* e = folder_.Find(installer::kBannerFile, system());
    if (e == nullptr) {
      if (const Entry* other = folder_.OtherCase(installer::kBannerFile))
        Add(Severity::Warning, other->name, 0, "",
            "not found as Pelgar.jpg: Linux tells letter case apart, so the built-in banner shows",
            "rename it to Pelgar.jpg");
      return;
    }
    if (!e->file) return;
    const std::string path = folder_.PathOf(*e);
    const os::FileContent content = os::ReadWholeFile(path);
    if (content.error != 0) {
      Add(Severity::Error, e->name, 0, "", "cannot be read: " + os::SystemReason(content.error),
          "make the file readable");
      return;
    }
    const std::string fix = "save the banner as a JPEG picture of " + BannerSize() + " pixels";
    const os::Result<os::Picture> decoded = os::DecodePicture(content.bytes);
    if (!decoded) {
      Add(Severity::Error, e->name, 0, "",
          "not a picture the installer can read (" + std::string(decoded.error().what()) +
              "): an error box at start-up, and the built-in banner stays",
          fix);
      return;
    }
    const os::Picture& picture = *decoded;
    const PictureKind kind = PictureKindOf(content.bytes);
    if (kind != PictureKind::Jpeg) {
      AddBannerKind(*e, kind, fix);
    }
    const ui::Rect box = BannerBox();
    if (picture.width != box.width || picture.height != box.height) {
      Add(Severity::Warning, e->name, 0, "",
          std::to_string(picture.width) + " x " + std::to_string(picture.height) +
              " pixels: it is stretched to " + BannerSize(),
          "scale it to " + BannerSize() + " pixels");
    }
  }

  void AddBannerKind(const Entry& e, PictureKind kind, const std::string& fix) {
    const std::string what = std::string("a ") + PictureKindName(kind) + " picture";
    if (linux_target()) {
      Add(Severity::Warning, e.name, 0, "",
          what + ": the Linux installer shows it, the Windows one reads Pelgar.jpg as a JPEG", fix);
    } else {
      Add(Severity::Error, e.name, 0, "",
          what + ", but the Windows installer reads Pelgar.jpg as a JPEG: an error box at start-up",
          fix);
    }
  }

  // The banner's box in the installer window's definition.
  static ui::Rect BannerBox() {
    for (const ui::ControlDef& c : resources::kInstallerWindow.controls)
      if (c.name == "banner") return c.rect;
    return {};
  }
  static std::string BannerSize() {
    const ui::Rect box = BannerBox();
    return std::to_string(box.width) + " x " + std::to_string(box.height);
  }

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

}  // namespace

Report CheckPackage(const Options& options) {
  Report report;
  Checker(options, report).Run();
  return report;
}

}  // namespace check
