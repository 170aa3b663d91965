// installer/WindowsPackage.h where Windows programs do not run natively.
#ifndef _WIN32

#include "installer/WindowsPackage.h"

#include <filesystem>

#include "os/desktop.h"
#include "os/files.h"
#include "os/module.h"
#include "shell/Launcher.h"

namespace installer {

namespace {

os::Text Failed(bool russian, const std::string& container, const char* english_reason,
                const char* russian_reason) {
  return os::Concat({os::Utf8(russian ? "Ошибка установки: " : "Installation failed: "),
                     os::Native(container), os::Utf8(russian ? russian_reason : english_reason)});
}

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
        plan.failure = os::Concat(
            {os::Utf8(russian ? "Ошибка установки: " : "Installation failed: "),
             os::Native(program),
             os::Utf8(russian ? " не распакован: библиотека архивов этой системы не читает его "
                                "архив (" +
                                    info.detail +
                                    "), а Wine, который мог бы запустить его, не установлен."
                              : " could not be extracted: this system's archive library cannot "
                                "read its archive (" +
                                    info.detail +
                                    "), and Wine, which could run it, is not installed.")});
      } else if (wine.empty() && prefix && !prefix->compat.empty()) {
        plan.failure = Failed(russian, program,
                              " is a Windows program, and the Proton build that made the game's "
                              "prefix, the only one that may run it there, was not found.",
                              " — программа для Windows, а сборка Proton, создавшая префикс "
                              "игры (только ей можно запускать программы в нём), не найдена.");
      } else if (wine.empty()) {
        plan.failure = Failed(russian, program,
                              " is a Windows program, and Wine, which could run it, is not "
                              "installed.",
                              " — программа для Windows, а Wine, который мог бы её запустить, "
                              "не установлен.");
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
      plan.failure = Failed(russian, program, " is not a program this system can run.",
                            " не является программой, которую может запустить эта система.");
      return plan;
  }
  return plan;
}

namespace {

// "The registry file <path> was not applied: <why>", a relative file named
// as the step looks for it: in the working folder.
os::Text NotApplied(bool russian, const std::string& file, const os::Text& why) {
  // A working folder that is gone leaves the name as it was given.
  std::error_code no_folder;
  const std::filesystem::path here = std::filesystem::current_path(no_folder);
  return os::Concat({os::Utf8(russian ? "Файл реестра " : "The registry file "),
                     os::Native((here / file).string()),
                     os::Utf8(russian ? " не применён: " : " was not applied: "), why});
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
    plan.notice = NotApplied(
        russian, file,
        os::Concat({os::Native(destination),
                    os::Utf8(russian ? " не находится в префиксе Wine, а программы reg, которая "
                                       "применила бы его, нет."
                                     : " is in no Wine prefix, and there is no reg program to "
                                       "apply it.")}));
    return plan;
  }
  const std::string wine = os::FindWine(prefix);
  if (wine.empty()) {
    plan.action = RegistryPlan::Action::kFail;
    plan.notice = NotApplied(
        russian, file,
        os::Concat({os::Utf8(russian ? "не найден Wine, которому можно доверить префикс игры "
                                     : "no Wine that may touch the game's prefix "),
                    os::Native(prefix->path), os::Utf8(russian ? "." : " was found.")}));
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
  os::Text what;
  if (missing->pfx.empty()) {
    what = os::Concat(
        {os::Utf8(russian ? "ни один appmanifest_<id>.acf в " : "no appmanifest_<id>.acf in "),
         os::Native(missing->steamapps),
         os::Utf8(russian ? " не называет папку " : " names the folder "),
         os::Native(missing->folder), os::Utf8(".")});
  } else {
    what = os::Concat({os::Native(missing->pfx),
                       os::Utf8(russian ? " не существует (запустите игру один раз в Steam)."
                                        : " does not exist (start the game once in Steam).")});
  }
  return os::Error(os::Concat(
      {os::Utf8(russian ? "Установка не начата: " : "The installation did not start: "),
       os::Native(options.destination),
       os::Utf8(russian ? " — папка игры Steam, а её префикс Wine не определить: "
                        : " is a Steam game's folder, and its Wine prefix cannot be told: "),
       what}));
}

std::string ArchiveFailureReason(bool russian, const os::ArchiveError& error) {
  std::string reason;
  const std::string& entry = error.entry();
  const std::string detail = error.detail().empty() ? "" : " (" + error.detail() + ")";
  switch (error.problem()) {
    case os::ArchiveProblem::kUnreadable:
      reason = russian ? "его архив не читается" : "its archive cannot be read";
      break;
    case os::ArchiveProblem::kDamaged:
      reason = russian ? "архив повреждён или неполон" : "the archive is damaged or incomplete";
      // A checksum failure names the file it concerns.
      if (!entry.empty()) reason += russian ? " в «" + entry + "»" : " in \"" + entry + "\"";
      break;
    case os::ArchiveProblem::kUnsupported:
      reason = russian ? "архив использует неподдерживаемый метод"
                       : "the archive uses a method that is not supported";
      break;
    case os::ArchiveProblem::kUnsafeEntry:
      reason = russian ? "архив содержит небезопасный элемент «" + entry + "»"
                       : "the archive holds an unsafe entry \"" + entry + "\"";
      break;
    case os::ArchiveProblem::kWriteFailed:
      reason = entry.empty() ? (russian ? "не удалось записать в папку" : "the folder refused it")
               : russian ? "не удалось записать «" + entry + "»"
                         : "\"" + entry + "\" could not be written";
      break;
    case os::ArchiveProblem::kNoRoom:
      reason = russian ? "не хватает места" : "there is not enough free space";
      break;
    case os::ArchiveProblem::kCancelled:
      reason = russian ? "распаковка прервана" : "the extraction was stopped";
      break;
  }
  return reason + detail;
}

os::Text ExtractionFailureText(bool russian, const std::string& container,
                               const os::ArchiveError& error, const std::string& destination) {
  if (error.problem() == os::ArchiveProblem::kNoRoom) {
    // Checked before the first byte: nothing was written.
    const char* unit = russian ? "МБ" : "MB";
    const std::string needed = os::Megabytes(error.needed(), unit);
    const std::string free = os::Megabytes(error.free(), unit);
    return os::Concat(
        {os::Utf8(russian ? "Ошибка установки: " : "Installation failed: "), os::Native(container),
         os::Utf8(russian ? " требует " + needed + ", а в "
                          : " needs " + needed + ", " + free + " are free in "),
         os::Native(destination), os::Utf8(russian ? " свободно " + free + "." : ".")});
  }
  return os::Concat(
      {os::Utf8(russian ? "Ошибка установки: " : "Installation failed: "), os::Native(container),
       os::Utf8((russian ? " не распакован: " : " could not be extracted: ") +
                ArchiveFailureReason(russian, error) +
                (russian
                     ? ". Установка не завершена; уже распакованное осталось в "
                     : ". The installation is incomplete; what was extracted so far stays in ")),
       os::Native(destination), os::Utf8(".")});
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
      told_ = NotApplied(
          russian, beside,
          os::Concat({os::Utf8(russian ? "установщик ищет его в папке, из которой запущен ("
                                       : "the installer looks for it in the folder it was "
                                         "started from ("),
                      os::Native(here),
                      os::Utf8(russian ? "); запустите установщик из папки пакета."
                                       : "); start the installer from the package folder.")}));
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
