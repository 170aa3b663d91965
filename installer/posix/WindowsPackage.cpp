// installer/WindowsPackage.h: what becomes of a Windows package's parts
// where Windows programs do not run natively.
#ifndef _WIN32

#include "installer/WindowsPackage.h"

#include <filesystem>

#include "installer/Step.h"
#include "os/files.h"
#include "os/module.h"
#include "texts/Texts.h"

namespace installer {

std::string LocateContainer(const std::string& program) {
  std::string own = os::FolderOf(os::ExecutablePath()) + program;
  if (os::FileExists(own)) return own;
  if (os::FileExists(program)) return program;
  return {};
}

ContainerPlan PlanContainer(const os::Command& as_on_windows, const std::string& destination,
                            bool russian) {
  return PlanContainerAt(as_on_windows, LocateContainer(as_on_windows.program), destination,
                         russian);
}

ContainerPlan PlanContainerAt(const os::Command& as_on_windows, const std::string& path,
                              const std::string& destination, bool russian) {
  ContainerPlan plan;
  const std::string& program = as_on_windows.program;
  if (path.empty()) {
    // Not beside the installer: started as on Windows, where the program
    // search decides (nothing found: skipped, as a package may ship fewer).
    plan.action = ContainerPlan::Action::kRun;
    plan.command = as_on_windows;
    return plan;
  }
  const os::ContainerInfo info = os::ClassifyContainer(path);
  switch (info.kind) {
    case os::ContainerKind::kNativeProgram:
      plan.action = ContainerPlan::Action::kRun;
      plan.command = as_on_windows;
      return plan;
    case os::ContainerKind::kWindowsArchive:
      plan.action = ContainerPlan::Action::kExtract;
      plan.container = path;
      plan.archive = info;
      return plan;
    case os::ContainerKind::kWindowsProgram: {
      const auto prefix = os::FindWinePrefix(destination);
      const std::string wine = os::FindWine(prefix);
      plan.action = wine.empty() ? ContainerPlan::Action::kFail : ContainerPlan::Action::kRun;
      if (wine.empty() && info.reason == os::ProgramReason::kLibraryCannotRead) {
        // A valid archive all the same: never called damaged.
        plan.failure = texts::Say(russian, texts::Id::kArchiveLibraryCannotRead,
                                  {os::Native(program), os::Utf8(info.detail)});
      } else if (wine.empty() && prefix && !prefix->compat.empty()) {
        plan.failure = texts::Say(russian, texts::Id::kNeedsProton, {os::Native(program)});
      } else if (wine.empty()) {
        plan.failure = texts::Say(russian, texts::Id::kNeedsWine, {os::Native(program)});
      } else {
        // The line Windows gives it, with the destination as Wine names it.
        const std::string line =
            ContainerCommand(program, os::WindowsPath(destination, prefix)).line;
        std::string why_not;
        auto exact = os::WineCommandWithLine(wine, prefix, path, line, &why_not);
        if (!exact) {
          plan.action = ContainerPlan::Action::kFail;
          plan.failure = CannotStartText(russian, program, why_not);
        } else {
          plan.command = std::move(exact->command);
          plan.starter = std::move(exact->starter);
        }
      }
      return plan;
    }
    case os::ContainerKind::kNotProgram:
      plan.action = ContainerPlan::Action::kFail;
      plan.failure = texts::Say(russian, texts::Id::kNotAProgramHere, {os::Native(program)});
      return plan;
  }
  return plan;
}

namespace {

// The registry file as the texts name it: a relative one where the step
// looks for it, in the working folder.
os::Text RegistryFileNamed(const std::string& file) {
  // A working folder that is gone leaves the name as it was given.
  std::error_code no_folder;
  const std::filesystem::path here = std::filesystem::current_path(no_folder);
  return os::Native((here / file).string());
}

}  // namespace

RegistryPlan PlanRegistry(const os::Command& as_on_windows, const std::string& destination,
                          bool russian) {
  RegistryPlan plan;
  plan.command = as_on_windows;
  const std::string file = as_on_windows.arguments.empty() ? "" : as_on_windows.arguments.back();
  const auto prefix = os::FindWinePrefix(destination);
  if (!prefix) {
    // As on Windows, where there is a reg program to run.
    if (!os::FindProgram(as_on_windows.program).empty()) return plan;
    plan.action = RegistryPlan::Action::kTell;
    plan.notice = texts::Say(russian, texts::Id::kRegistryOutsidePrefix,
                             {RegistryFileNamed(file), os::Native(destination)});
    return plan;
  }
  const std::string wine = os::FindWine(prefix);
  if (wine.empty()) {
    plan.action = RegistryPlan::Action::kFail;
    plan.notice = texts::Say(russian, texts::Id::kRegistryNoWineForPrefix,
                             {RegistryFileNamed(file), os::Native(prefix->path)});
    return plan;
  }
  plan.command = os::WineCommand(wine, prefix, as_on_windows.program, as_on_windows.arguments);
  return plan;
}

std::string ArchiveFailureReason(bool russian, const os::ArchiveError& error) {
  const std::string& entry = error.entry();
  const texts::Id id = [&] {
    switch (error.problem()) {
      case os::ArchiveProblem::kUnreadable:
        return texts::Id::kReasonUnreadable;
      case os::ArchiveProblem::kDamaged:
        // A checksum failure names the file it concerns.
        return entry.empty() ? texts::Id::kReasonDamaged : texts::Id::kReasonDamagedIn;
      case os::ArchiveProblem::kUnsupported:
        return texts::Id::kReasonUnsupported;
      case os::ArchiveProblem::kUnsafeEntry:
        return texts::Id::kReasonUnsafeEntry;
      case os::ArchiveProblem::kNotForContainer:
        return texts::Id::kReasonNotForContainer;
      case os::ArchiveProblem::kWriteFailed:
        return entry.empty() ? texts::Id::kReasonFolderRefused : texts::Id::kReasonNotWritten;
      case os::ArchiveProblem::kNoRoom:
        return texts::Id::kReasonNoRoom;
      case os::ArchiveProblem::kCancelled:
        break;
    }
    return texts::Id::kReasonStopped;
  }();
  std::string reason = texts::Words(russian, id, {entry});
  if (error.detail().empty()) return reason;
  return texts::Words(russian, texts::Id::kReasonWithDetail, {reason, error.detail()});
}

os::Text ExtractionFailureText(bool russian, const std::string& container,
                               const os::ArchiveError& error, const std::string& destination) {
  if (error.problem() == os::ArchiveProblem::kNoRoom) {
    // Checked before the first byte: nothing was written.  The figures
    // have a point in either language, as this text has always had.
    return texts::Say(russian, texts::Id::kTooLittleRoom,
                      {os::Native(container),
                       os::Utf8(texts::Tenths(false, os::TenthsOfMegabytes(error.needed()))),
                       os::Utf8(texts::Tenths(false, os::TenthsOfMegabytes(error.free()))),
                       os::Native(destination)});
  }
  return texts::Say(russian, texts::Id::kExtractionFailed,
                    {os::Native(container), os::Utf8(ArchiveFailureReason(russian, error)),
                     os::Native(destination)});
}

os::Text RegistryNotInWorkingFolder(bool russian, const std::string& beside) {
  std::error_code no_folder;
  const std::string here = std::filesystem::current_path(no_folder).string();
  return texts::Say(russian, texts::Id::kRegistryNotInWorkingFolder,
                    {RegistryFileNamed(beside), os::Native(here)});
}

}  // namespace installer

#endif  // _WIN32
