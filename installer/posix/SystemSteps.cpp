// installer/SystemSteps.h where Windows programs do not run natively: a
// container is run, extracted or run through Wine as its plan says
// (installer/WindowsPackage.h), and so is the registry file.
#ifndef _WIN32

#include "installer/SystemSteps.h"

#include <filesystem>

#include <atomic>
#include <cstdint>

#include "installer/Snapshot.h"
#include "installer/WindowsPackage.h"
#include "os/archive.h"
#include "os/desktop.h"
#include "os/files.h"
#include "os/module.h"
#include "os/wine.h"
#include "shell/Launcher.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// The Windows program a path names, when it is one.
bool IsWindowsProgram(const std::string& path) {
  const os::ContainerKind kind = os::ClassifyContainer(path).kind;
  return kind == os::ContainerKind::kWindowsArchive || kind == os::ContainerKind::kWindowsProgram;
}

// The step of one container (see PlanContainer): a program run to its end,
// or the archive it carries extracted on the worker thread with its real
// progress, cancelled between blocks; a container that cannot be installed
// here fails the step with its text.  `settings` gives the language.
class ContainerStep final : public Step {
 public:
  ContainerStep(std::string program, std::string destination, const settings::Settings& settings,
                RecordWriter* record)
      : program_(std::move(program)),
        destination_(std::move(destination)),
        settings_(settings),
        record_(record) {}
  const std::string& name() const override { return program_; }
  bool WillRun() override;
  os::Result<bool, CannotStart> Begin() override;
  StepOutcome Run() override;
  void Cancel() override;
  StepProgress Progress() override;

 private:
  std::string program_;
  std::string destination_;
  const settings::Settings& settings_;
  RecordWriter* record_;
  Snapshot before_;       // a program's destination, as it was when it started
  bool russian_ = false;  // as when the step began
  ContainerPlan plan_;
  std::unique_ptr<ProgramStep> program_step_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
};

// The registry step, when Pelgar.reg is in the working folder as it comes
// (see PlanRegistry): the import run to its end; where no Wine may touch
// the game's prefix the step fails with the notice that the file was not
// applied; where there is nothing to apply it with, the notice is given and
// the step skipped.  A Pelgar.reg beside the installer while the working
// folder has none (the installer started from elsewhere) is told of too.
class RegistryStep final : public Step {
 public:
  RegistryStep(std::string destination, const settings::Settings& settings, RecordWriter* record)
      : destination_(std::move(destination)), settings_(settings), record_(record) {}
  const std::string& name() const override { return name_; }
  bool WillRun() override;
  os::Result<bool, CannotStart> Begin() override;
  std::optional<os::Text> Notice() const override { return told_; }
  StepOutcome Run() override;
  void Cancel() override {
    if (program_step_) program_step_->Cancel();
  }
  StepProgress Progress() override {
    return program_step_ ? program_step_->Progress() : StepProgress{};
  }

 private:
  std::string name_ = "reg";  // through Wine too: the step the user knows
  std::string destination_;
  const settings::Settings& settings_;
  RecordWriter* record_;
  RegistryPlan plan_;
  std::optional<os::Text> told_;
  std::unique_ptr<ProgramStep> program_step_;
};

}  // namespace

PathStyle DestinationStyle(const Sequence::Options& options) {
  std::vector<std::string> containers(std::begin(kContainers), std::end(kContainers));
  if (options.russian_version) containers.push_back(kRussianContainer);
  for (const std::string& container : containers) {
    const std::string path = LocateContainer(container);
    if (!path.empty() && os::ClassifyContainer(path).kind == os::ContainerKind::kWindowsProgram)
      return PathStyle::kLinuxThroughWine;
  }
  return PathStyle::kLinux;
}

os::Status CheckPackageFits(const Sequence::Options& options, const settings::Settings& settings) {
  const auto missing = os::FindMissingSteamPrefix(options.destination);
  if (!missing) return {};
  // Only what needs the prefix: a container run through Wine, the registry.
  const bool needs_prefix =
      os::FileExists(kRegistryFile) || DestinationStyle(options) == PathStyle::kLinuxThroughWine;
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

std::string CreateLauncherFor(const std::string& desktop_folder, const std::string& destination,
                              const settings::Settings& settings, const std::string& uninstaller) {
  const auto prefix = os::FindWinePrefix(destination);
  if (!prefix) return {};  // outside a prefix: the shortcut alone, as on Windows
  shell::Launcher launcher;
  launcher.name = settings.fname;
  launcher.comment = settings.fdesc;
  launcher.target = os::FindPathBelow(destination, settings.flink);
  launcher.arguments = settings.fparam;
  launcher.prefix = *prefix;
  launcher.wine = os::FindWine(prefix);
  if (uninstaller.empty()) return shell::CreateLauncher(desktop_folder, launcher);
  const shell::LauncherAction uninstall{
      texts::Words(settings::Russian(settings), texts::Id::kUninstallAction),
      {uninstaller, "--uninstall", destination, "--product", settings.fname.c_str(), "--ask",
       "--language", settings::Russian(settings) ? "ru" : "en"}};
  return shell::CreateLauncher(desktop_folder, launcher, &uninstall);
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
                                        const settings::Settings& settings, RecordWriter* record) {
  return std::make_unique<ContainerStep>(program, destination, settings, record);
}

std::unique_ptr<Step> MakeRegistryStep(const std::string& destination,
                                       const settings::Settings& settings, RecordWriter* record) {
  return std::make_unique<RegistryStep>(destination, settings, record);
}

namespace {

// The registry tool as the import runs (PlanRegistry): through the Wine of
// the destination's prefix, given Windows paths; outside a prefix, the reg
// program there is, given paths as they are.
class PlannedRegistryTool final : public RegistryTool {
 public:
  explicit PlannedRegistryTool(std::string destination)
      : destination_(std::move(destination)), prefix_(os::FindWinePrefix(destination_)) {}
  os::Command Command(const os::Command& as_on_windows) const override {
    os::Command command = PlanRegistry(as_on_windows, destination_, false).command;
    command.quiet = as_on_windows.quiet;
    return command;
  }
  std::string PathForTool(const std::string& path) const override {
    return prefix_ ? os::WindowsPath(path, prefix_) : path;
  }

 private:
  std::string destination_;
  std::optional<os::WinePrefix> prefix_;
};

}  // namespace

std::unique_ptr<RegistryTool> MakeRegistryTool(const std::string& destination) {
  if (PlanRegistry(RegistryCommand(), destination, false).action != RegistryPlan::Action::kRun)
    return nullptr;
  return std::make_unique<PlannedRegistryTool>(destination);
}

os::Result<bool, CannotStart> ContainerStep::Begin() {
  russian_ = settings::Russian(settings_);
  // Whatever bears the name where it is looked for first is the container,
  // as for Windows; one that is no file stops here, never opened.
  // That file is the one planned for, not looked for again.
  const ProgramPlace place = WhereLookedFirst(program_);
  if (std::optional<std::string> why = NotAProgram(place.type, russian_))
    return CannotStart{program_, *std::move(why)};
  const std::string& found = place.path;
  plan_ = PlanContainerAt(ContainerCommand(program_, destination_), found, destination_, russian_);
  switch (plan_.action) {
    case ContainerPlan::Action::kSkip:
      return false;
    case ContainerPlan::Action::kRun:
      // A program cannot be looked into: the folder is compared after it.
      if (record_ != nullptr) before_ = TakeSnapshot(destination_);
      program_step_ = std::make_unique<ProgramStep>(plan_.command, "", russian_);
      return program_step_->Begin();
    case ContainerPlan::Action::kExtract:
    case ContainerPlan::Action::kFail:
      return true;
  }
  return false;
}

StepOutcome ContainerStep::Run() {
  switch (plan_.action) {
    case ContainerPlan::Action::kRun: {
      StepOutcome outcome = program_step_->Run();
      if (record_ != nullptr) {
        if (os::Status recorded = RecordChanges(before_, TakeSnapshot(destination_), *record_);
            !recorded && !outcome.error) {
          outcome.error = recorded.error();
        }
      }
      return outcome;
    }
    case ContainerPlan::Action::kFail:
      return {.error = os::Error(plan_.failure)};
    case ContainerPlan::Action::kExtract: {
      const auto extracted = os::ExtractArchive(
          plan_.container, plan_.archive, destination_,
          [this](std::uint64_t done, std::uint64_t total) {
            done_.store(done, std::memory_order_relaxed);
            total_.store(total, std::memory_order_relaxed);
          },
          cancel_, record_);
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

namespace {

// Pelgar.reg in the working folder, as the user finds it.
std::string AbsoluteRegistryFile() {
  std::error_code no_folder;
  const std::filesystem::path here = std::filesystem::current_path(no_folder);
  return no_folder ? std::string(kRegistryFile) : (here / kRegistryFile).string();
}

}  // namespace

bool RegistryStep::WillRun() {
  return os::TypeOf(kRegistryFile) == os::FileType::kRegular &&
         PlanRegistry(RegistryCommand(), destination_, false).action != RegistryPlan::Action::kTell;
}

os::Result<bool, CannotStart> RegistryStep::Begin() {
  const bool russian = settings::Russian(settings_);
  if (!os::FileExists(kRegistryFile)) {
    // Beside the installer but not where it is looked for.
    const std::string beside = os::FolderOf(os::ExecutablePath()) + kRegistryFile;
    if (os::FileExists(beside)) told_ = RegistryNotInWorkingFolder(russian, beside);
    return false;
  }
  if (os::TypeOf(kRegistryFile) != os::FileType::kRegular) {
    // A FIFO would hold the registry tool until someone writes into it; a
    // device never ends.
    told_ = texts::Say(russian, texts::Id::kRegistryNotAFile, {os::Native(AbsoluteRegistryFile())});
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
  if (record_ != nullptr) {
    // The keys it touches, as they are, before it runs.
    const os::FileContent content = os::ReadWholeFile(kRegistryFile, std::uint64_t{1} << 30);
    const PlannedRegistryTool tool(destination_);
    os::Result<std::optional<os::Text>> kept =
        content.error != 0 ? os::Result<std::optional<os::Text>>(
                                 os::OpenError(AbsoluteRegistryFile(), content.error))
                           : KeepRegistryKeys(tool, *record_, content.bytes, russian);
    if (!kept) {
      plan_.action = RegistryPlan::Action::kFail;
      plan_.notice = texts::Say(russian, texts::Id::kRegistryStopped, {kept.error().message()});
      return true;
    }
    told_ = *std::move(kept);
  }
  program_step_ = std::make_unique<ProgramStep>(plan_.command, "", russian);
  return program_step_->Begin();
}

StepOutcome RegistryStep::Run() {
  if (plan_.action == RegistryPlan::Action::kFail) return {.error = os::Error(plan_.notice)};
  return program_step_->Run();
}

}  // namespace installer

#endif  // _WIN32
