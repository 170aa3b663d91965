// check/Checker.h: the installer and its settings file.
#include "check/Checker.h"

namespace check::internal {

// --- The installer and its settings file's name ---

bool Checker::IsOtherPackageProgram(std::string_view name) {
  for (const char* c : installer::kContainers)
    if (SameName(name, c)) return true;
  return SameName(name, installer::kRussianContainer) || SameName(name, "reg") ||
         SameName(name, "reg.exe");
}

void Checker::FindInstaller() {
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

void Checker::ReadSettings() {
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
    throw CouldNotCheck("cannot read \"" + path + "\": " + os::FileErrorReason(content.error));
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

void Checker::ReportMissingSettings(const Entry* in_the_way) {
  const std::string& ini_name = report_.settings_file;
  if (in_the_way != nullptr) {
    AddIni(Severity::Error, 0, "", in_the_way->what + ", not the settings file",
           "put the settings file " + ini_name + " in its place");
    return;
  }
  if (const Entry* other = folder_.OtherCase(ini_name)) {
    AddIni(
        Severity::Error, 0, "",
        "not found: the file here is named " + other->name + ", and Linux tells letter case apart",
        "rename " + other->name + " to " + ini_name);
    return;
  }
  for (const Entry& e : folder_.entries()) {
    if (!e.file || !EndsWithNoCase(e.name, ".ini")) continue;
    AddIni(Severity::Error, 0, "",
           "missing: the installer " + report_.installer + " reads " + ini_name + ", not " + e.name,
           "rename " + e.name + " to " + ini_name + ", or the installer after it");
    return;
  }
  AddIni(Severity::Error, 0, "",
         "missing: no welcome page, no shortcut option, and Install never becomes available",
         "write " + ini_name + " beside the installer (docs/packaging.md shows one)");
}

void Checker::WalkLines() {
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

void Checker::LocateKeys() {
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

const KeyAt* Checker::Effective(std::string_view section, std::string_view key, bool first) const {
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

const KeyReading& Checker::Reading(std::string_view key) const {
  for (const KeyReading& r : report_.keys)
    if (r.key == key) return r;
  return report_.keys.front();  // every known key has its reading
}

void Checker::CheckByteOrderMark() {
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

void Checker::CheckCharset() {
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
    AddIni(severity, first_line, used_key,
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

void Checker::CheckSections() {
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
      if (k.section == i && KnownKeyNamed(k.name)) hidden += (hidden.empty() ? "" : ", ") + k.name;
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
      message += "; on Windows flink is read from the first [link] (here), on Linux from the last";
    }
    AddIni(severity, s.line, "[" + Printable(s.name) + "]", message,
           "merge the [" + Printable(s.name) + "] sections into one");
  }
}

bool Checker::IsFirst(size_t index) const {
  for (size_t j = 0; j < index; ++j)
    if (SameName(sections_[j].name, sections_[index].name)) return false;
  return true;
}

void Checker::CheckRepeatedKeys() {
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
                          ": the installer reads the last one (\"" + Printable(keys_[last].value) +
                          "\")";
    if (known->reader == settings::Reader::kProfile && first)
      message += "; on Windows the system's profile functions read the first one (this line)";
    AddIni(Severity::Warning, k.line, KeyLabel(known->section, known->name), message,
           "keep one " + std::string(known->name) + " line");
  }
}

std::string Checker::KeysOf(std::string_view section) {
  std::string keys;
  for (const KnownKey& k : kKeys)
    if (SameName(k.section, section)) keys += (keys.empty() ? "" : ", ") + std::string(k.name);
  return keys;
}

}  // namespace check::internal
