// installer/WindowsPackage.h where Windows programs do not run natively.
#ifndef _WIN32

#include "installer/WindowsPackage.h"

#include <filesystem>

#include "os/desktop.h"
#include "os/files.h"
#include "os/module.h"
#include "shell/Launcher.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// The Windows program a path names, when it is one.
bool IsWindowsProgram(const std::string& path) {
  const os::ContainerKind kind = os::ClassifyContainer(path).kind;
  return kind == os::ContainerKind::kWindowsArchive || kind == os::ContainerKind::kWindowsProgram;
}

}  // namespace

std::string LocateContainer(const std::string& program) {
  std::string own = os::FolderOf(os::ExecutablePath()) + program;
  if (os::FileExists(own)) return own;
  if (os::FileExists(program)) return program;
  return {};
}

ContainerPlan PlanContainer(const os::Command& as_on_windows, const std::string& destination,
                            bool russian) {
  ContainerPlan plan;
  const std::string& program = as_on_windows.program;
  const std::string path = LocateContainer(program);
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
          plan.failure = Sequence::CannotStartText(russian, program, why_not);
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

os::Status CheckPackageFits(const Sequence::Options& options, const settings::Settings& settings) {
  const auto missing = os::FindMissingSteamPrefix(options.destination);
  if (!missing) return {};
  // Only what needs the prefix: a container run through Wine, the registry.
  bool needs_prefix = os::FileExists(kRegistryFile);
  std::vector<std::string> containers(std::begin(kContainers), std::end(kContainers));
  if (options.russian_version) containers.push_back(kRussianContainer);
  for (const std::string& container : containers) {
    const std::string path = LocateContainer(container);
    if (!path.empty() && os::ClassifyContainer(path).kind == os::ContainerKind::kWindowsProgram)
      needs_prefix = true;
  }
  if (!needs_prefix) return {};
  const bool russian = settings::Russian(settings);
  const os::Text destination = os::Native(options.destination);
  if (missing->pfx.empty()) {
    return os::Error(
        texts::Say(russian, texts::Id::kSteamNoManifest,
                   {destination, os::Native(missing->steamapps), os::Native(missing->folder)}));
  }
  return os::Error(
      texts::Say(russian, texts::Id::kSteamNoPrefix, {destination, os::Native(missing->pfx)}));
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

std::string CreateLauncherFor(const std::string& desktop_folder, const std::string& destination,
                              const settings::Settings& settings) {
  const auto prefix = os::FindWinePrefix(destination);
  if (!prefix) return {};  // outside a prefix: the shortcut alone, as on Windows
  shell::Launcher launcher;
  launcher.name = settings.fname;
  launcher.comment = settings.fdesc;
  launcher.target = os::FindPathBelow(destination, settings.flink);
  launcher.arguments = settings.fparam;
  launcher.prefix = *prefix;
  launcher.wine = os::FindWine(prefix);
  return shell::CreateLauncher(desktop_folder, launcher);
}

void OpenWhenDone(const std::string& file, const std::string& destination) {
  const auto prefix = os::FindWinePrefix(destination);
  if (prefix && IsWindowsProgram(file)) {
    const std::string wine = os::FindWine(prefix);
    if (!wine.empty()) {
      os::StartDetached(os::WineCommand(wine, prefix, file, {}), os::FolderOf(file));
      return;
    }
  }
  os::OpenWithDefaultApplication(file);
}

std::unique_ptr<Step> MakeContainerStep(const std::string& program, const std::string& destination,
                                        const settings::Settings& settings) {
  return std::make_unique<ContainerStep>(program, destination, settings);
}

std::unique_ptr<Step> MakeRegistryStep(const std::string& destination,
                                       const settings::Settings& settings) {
  return std::make_unique<RegistryStep>(destination, settings);
}

os::Result<bool, CannotStart> ContainerStep::Begin() {
  russian_ = settings::Russian(settings_);
  // Whatever bears the name where it is looked for first is the container,
  // as for Windows; one that is no file stops here, never opened.
  for (const std::string& path : {os::FolderOf(os::ExecutablePath()) + program_, program_}) {
    if (os::TypeOf(path) == os::FileType::kNone) continue;
    if (std::optional<std::string> why = NotAProgram(path, russian_))
      return CannotStart{program_, *std::move(why)};
    break;
  }
  plan_ = PlanContainer(ContainerCommand(program_, destination_), destination_, russian_);
  switch (plan_.action) {
    case ContainerPlan::Action::kSkip:
      return false;
    case ContainerPlan::Action::kRun:
      program_step_ = std::make_unique<ProgramStep>(plan_.command);
      return program_step_->Begin();
    case ContainerPlan::Action::kExtract:
    case ContainerPlan::Action::kFail:
      return true;
  }
  return false;
}

StepOutcome ContainerStep::Run() {
  switch (plan_.action) {
    case ContainerPlan::Action::kRun:
      return program_step_->Run();
    case ContainerPlan::Action::kFail:
      return {.error = os::Error(plan_.failure)};
    case ContainerPlan::Action::kExtract: {
      const auto extracted = os::ExtractArchive(
          plan_.container, destination_,
          [this](std::uint64_t done, std::uint64_t total) {
            done_.store(done, std::memory_order_relaxed);
            total_.store(total, std::memory_order_relaxed);
          },
          cancel_);
      if (extracted || extracted.error().problem() == os::ArchiveProblem::kCancelled) {
        return {};  // a cancelled extraction: the sequence says so
      }
      return {.error = os::Error(
                  ExtractionFailureText(russian_, program_, extracted.error(), destination_))};
    }
    case ContainerPlan::Action::kSkip:
      break;
  }
  return {};
}

void ContainerStep::Cancel() {
  cancel_ = true;
  if (program_step_) program_step_->Cancel();
}

StepProgress ContainerStep::Progress() {
  if (program_step_) return program_step_->Progress();
  return {done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed)};
}

bool ContainerStep::WillRun() {
  return !LocateContainer(program_).empty() || !os::FindProgram(program_).empty();
}

bool RegistryStep::WillRun() {
  return os::FileExists(kRegistryFile) &&
         PlanRegistry(RegistryCommand(), destination_, false).action != RegistryPlan::Action::kTell;
}

os::Result<bool, CannotStart> RegistryStep::Begin() {
  const bool russian = settings::Russian(settings_);
  if (!os::FileExists(kRegistryFile)) {
    // Beside the installer but not where it is looked for.
    const std::string beside = os::FolderOf(os::ExecutablePath()) + kRegistryFile;
    if (os::FileExists(beside)) {
      std::error_code no_folder;
      const std::string here = std::filesystem::current_path(no_folder).string();
      told_ = texts::Say(russian, texts::Id::kRegistryNotInWorkingFolder,
                         {RegistryFileNamed(beside), os::Native(here)});
    }
    return false;
  }
  plan_ = PlanRegistry(RegistryCommand(), destination_, russian);
  switch (plan_.action) {
    case RegistryPlan::Action::kTell:
      told_ = plan_.notice;
      return false;
    case RegistryPlan::Action::kFail:
      return true;  // Run fails with the notice
    case RegistryPlan::Action::kRun:
      break;
  }
  program_step_ = std::make_unique<ProgramStep>(plan_.command);
  return program_step_->Begin();
}

StepOutcome RegistryStep::Run() {
  if (plan_.action == RegistryPlan::Action::kFail) return {.error = os::Error(plan_.notice)};
  return program_step_->Run();
}

}  // namespace installer

#endif  // _WIN32
