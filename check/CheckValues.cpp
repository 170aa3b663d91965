// check/Checker.h: the values the installer reads.
#include "check/Checker.h"

namespace check::internal {

// --- Values ---

void Checker::CheckValues() {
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

bool Checker::Commented(std::string_view key) const {
  return std::find(commented_.begin(), commented_.end(), key) != commented_.end();
}

void Checker::CheckLanguage() {
  const KeyReading& r = Reading("language");
  if (!r.value || Commented(r.key) || *r.value == "0" || *r.value == "1") return;
  const auto number = settings::ParseInteger(*r.value);
  const bool russian = number && static_cast<std::uint8_t>(*number) == 1;
  AddIni(Severity::Warning, r.line, KeyLabel(r.section, r.key),
         "\"" + Printable(*r.value) + "\" reads as " + (russian ? "Russian" : "English") +
             (number ? "" : " (not a number)") + "; the installer itself writes 0 or 1",
         "language=0");
}

void Checker::CheckInstallType() {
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
  AddIni(
      Severity::Error, r.line, KeyLabel(r.section, r.key),
      (value.empty() ? std::string(r.value ? "empty" : "missing")
                     : "\"" + Printable(value) + "\" is not an install type the installer knows") +
          ": the folder dialog has no prompt and Install never becomes available",
      "itype=simple (or gothic, g2notr, goth3c)");
}

void Checker::CheckProductName() {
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
  const installer::PathFault fault = installer::ProductNameFault(value, !linux_target());
  if (fault == installer::PathFault::kLeavesFolder || fault == installer::PathFault::kSeparator ||
      value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos) {
    AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
           "\"" + Printable(value) +
               "\" holds / \\ or ..: the product folder and the shortcut's "
               "name leave the folder they belong in",
           "fname=<a plain name without / \\ or ..>");
  } else if (fault == installer::PathFault::kWindowsCannotHold) {
    AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
           "\"" + Printable(value) +
               "\" is not a folder name Windows can hold (a character it refuses: < > : \" | ? * "
               "or a control character; a device name such as CON; a dot or blank at the end)",
           "fname=<a name without < > : \" | ? *>");
  }
}

void Checker::CheckPage(const KeyReading& r, std::span<const char* const> pages,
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
           "\"" + value + "\" is the other language's page; " + r.key + " takes " + pages.front() +
               " or " + pages.back() + ", so the " + language + " welcome area stays blank",
           fix);
    return;
  }
  AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
         "\"" + Printable(value) + "\" is not a welcome page the installer knows: the " + language +
             " welcome area stays blank",
         fix + ", and name the file so");
}

void Checker::CheckPageFile(const KeyReading& r, const char* page) {
  const Entry* e = folder_.Find(page, system());
  if (e != nullptr && e->file) {
    CheckPageReferences(*e);
    return;
  }
  if (const Entry* other = folder_.OtherCase(page); other != nullptr && e == nullptr) {
    AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
           std::string(page) + " is not in the package: the file here is named " + other->name +
               ", and Linux tells letter case apart",
           "rename " + other->name + " to " + page);
    return;
  }
  AddIni(Severity::Error, r.line, KeyLabel(r.section, r.key),
         std::string(page) + " is named but not in the package folder (the installer's own folder)",
         "add " + std::string(page) + " beside the installer");
}

std::optional<std::string> Checker::PictureTooLarge(const std::string& path) {
  const os::FileContent file = os::ReadWholeFile(path);
  if (file.error != 0) return std::nullopt;
  const std::optional<os::PictureSize> size = os::PictureSizeOf(file.bytes);
  if (!size) return std::nullopt;
  const os::Status within = os::WithinPictureLimits(*size);
  if (within) return std::nullopt;
  return std::string(within.error().what());
}

void Checker::CheckPageReferences(const Entry& page) {
  const os::FileContent html = os::ReadWholeFile(folder_.PathOf(page));
  if (html.error != 0) return;
  const auto where = [&](const std::string& relative) {
    return system() == System::Windows ? os::FindPathBelow(folder_.path(), relative)
                                       : os::JoinPath(folder_.path(), relative);
  };
  const auto read = [&](const std::string& relative) -> std::optional<std::string> {
    const os::FileContent c = os::ReadWholeFile(where(relative));
    if (c.error != 0) return std::nullopt;
    return c.bytes;
  };
  for (const PageReference& ref : PageReferences(html.bytes, read)) {
    if (ref.path.empty()) {
      Add(Severity::Warning, page.name, 0, "",
          "refers to " + Printable(ref.written) +
              ", outside the package folder: players' machines do not have it",
          "put the file beside the page and refer to it by a path relative to the page");
    } else if (!os::FileExists(where(ref.path))) {
      Add(Severity::Warning, page.name, 0, "",
          "refers to " + Printable(ref.path) +
              ", which is not in the package: the page shows an empty box or no style",
          "add " + Printable(ref.path) +
              " to the package (pelgar-pack copies what a page refers to from beside it)");
    } else if (const std::optional<std::string> error = PictureTooLarge(where(ref.path))) {
      Add(Severity::Error, page.name, 0, "",
          "refers to " + Printable(ref.path) + ": " + *error + "; the page leaves it out",
          "scale " + Printable(ref.path) + " down to the size the page shows it at");
    }
  }
}

void Checker::CheckShortcut() {
  const KeyReading& r = Reading("flink");
  if (!r.value.value_or("").empty()) return;
  const bool described =
      !Reading("fdesc").value.value_or("").empty() || !Reading("fparam").value.value_or("").empty();
  AddIni(described ? Severity::Warning : Severity::Note, r.line, KeyLabel(r.section, r.key),
         std::string(r.value ? "empty" : "missing") +
             ": no shortcut is offered (\"Create shortcut\" stays greyed out)" +
             (described ? ", although fdesc or fparam describe one" : ""),
         "flink=<the program to start, relative to the destination>");
}

void Checker::CheckRelativePath(const KeyReading& r) {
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

void Checker::CheckLongLines() {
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

}  // namespace check::internal
