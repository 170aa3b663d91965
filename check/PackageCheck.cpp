#include "check/PackageCheck.h"

#include "check/Checker.h"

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
        return {State::OtherInstaller, {}, info.detail};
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

namespace internal {

void Checker::Run() {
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

void Checker::Add(Severity severity, std::string file, int line, std::string key,
                  std::string message, std::string fix) {
  report_.findings.push_back(
      {severity, std::move(file), line, std::move(key), std::move(message), std::move(fix)});
}

void Checker::AddIni(Severity severity, int line, std::string key, std::string message,
                     std::string fix) {
  Add(severity, report_.settings_file, line, std::move(key), std::move(message), std::move(fix));
}

}  // namespace internal

Report CheckPackage(const Options& options) {
  Report report;
  internal::Checker(options, report).Run();
  return report;
}

std::vector<Report> CheckPackageForEach(const Options& options) {
  using internal::Entry;
  using internal::FileKind;
  using internal::Folder;
  std::vector<std::string> pair;  // the Windows installer, then the Linux one
  if (options.installer.empty()) {
    const Folder folder(options.folder);
    std::string windows, linux_program;
    int programs = 0;
    for (const Entry& e : folder.entries()) {
      // A container has no settings file beside it.
      if (!e.file || !folder.Exact(settings::SettingsFileFor(e.name))) continue;
      const FileKind k = internal::KindOf(folder.PathOf(e));
      if (k == FileKind::WindowsProgram) windows = e.name, ++programs;
      if (k == FileKind::LinuxProgram) linux_program = e.name, ++programs;
    }
    if (programs == 2 && !windows.empty() && !linux_program.empty() &&
        settings::SettingsFileFor(windows) == settings::SettingsFileFor(linux_program))
      pair = {windows, linux_program};
  }
  if (pair.empty()) return {CheckPackage(options)};
  std::vector<Report> reports;
  for (const std::string& installer : pair) {
    Options one = options;
    one.installer = installer;
    reports.push_back(CheckPackage(one));
  }
  return reports;
}

}  // namespace check
