// check/Checker.h: the containers and their content, the registry file and
// the banner.
#include "check/Checker.h"

namespace check::internal {

// --- Containers and their content ---

void Checker::CheckContainers() {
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

bool Checker::CheckContainer(const std::string& name) {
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
      } else if (listing.state == State::OtherInstaller) {
        // It ignores e -o"<folder>" -y: its own wizard comes up, even
        // unattended (where the idle limit ends it), and installs where it
        // likes.
        Add(Severity::Error, e->name, 0, "",
            "an installer made with another tool (" + listing.detail +
                "): it ignores the installer's " + e->name +
                " e -o\"<folder>\" -y, shows its own wizard (an unattended install ends it once it "
                "has changed nothing in the destination for the idle limit, and fails), and "
                "installs where it likes, not into the chosen folder" +
                (linux_target() ? "; it runs through Wine on Linux" : ""),
            "ship a container that extracts silently into the folder given as -o\"<folder>\" "
            "when started with e -o\"<folder>\" -y (pelgar-pack makes one); an NSIS script "
            "reads it in .onInit with ${GetParameters} $R0 and ${GetOptions} $R0 \"-o\" "
            "$INSTDIR (FileFunc.nsh), with SilentInstall silent");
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

void Checker::CheckContent() {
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

void Checker::FindInContent(const KeyReading& r, const std::string& consequence) {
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

void Checker::CheckRegistryFile() {
  const Entry* e = folder_.Find(installer::kRegistryFile, system());
  if (e == nullptr) {
    if (const Entry* other = folder_.OtherCase(installer::kRegistryFile))
      Add(Severity::Warning, other->name, 0, "",
          "not found as Pelgar.reg: Linux tells letter case apart, so the registry step is "
          "skipped",
          "rename it to Pelgar.reg");
    return;
  }
  if (!e->file) {
    if (!e->folder) {
      Add(Severity::Error, e->name, 0, "",
          e->what +
              ", not a file: the registry step does not read it, and the installer says "
              "it was not applied",
          "put the registry file Pelgar.reg in its place, or remove it");
    }
    return;
  }
  const os::FileContent content = os::ReadWholeFile(folder_.PathOf(*e));
  if (content.error != 0) {
    Add(Severity::Error, e->name, 0, "", "cannot be read: " + os::FileErrorReason(content.error),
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
  const bool header = std::find(std::begin(kRegistryHeaders), std::end(kRegistryHeaders), first) !=
                      std::end(kRegistryHeaders);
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

void Checker::CheckBanner() {
  const Entry* e = folder_.Find(installer::kBannerFile, system());
  if (e == nullptr) {
    if (const Entry* other = folder_.OtherCase(installer::kBannerFile))
      Add(Severity::Warning, other->name, 0, "",
          "not found as Pelgar.jpg: Linux tells letter case apart, so the built-in banner shows",
          "rename it to Pelgar.jpg");
    return;
  }
  if (!e->file) {
    Add(Severity::Error, e->name, 0, "",
        e->what + ", not a file: an error box at start-up, and the built-in banner stays",
        "put the banner Pelgar.jpg in its place, or remove it");
    return;
  }
  const std::string path = folder_.PathOf(*e);
  const os::FileContent content = os::ReadWholeFile(path);
  if (content.error != 0) {
    Add(Severity::Error, e->name, 0, "", "cannot be read: " + os::FileErrorReason(content.error),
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

void Checker::AddBannerKind(const Entry& e, PictureKind kind, const std::string& fix) {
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

ui::Rect Checker::BannerBox() {
  for (const ui::ControlDef& c : resources::kInstallerWindow.controls)
    if (c.name == "banner") return c.rect;
  return {};
}

std::string Checker::BannerSize() {
  const ui::Rect box = BannerBox();
  return std::to_string(box.width) + " x " + std::to_string(box.height);
}

}  // namespace check::internal
