// A Windows package on a system that does not run Windows programs itself:
// what each step of the installation does with a container, the registry
// file, the launcher and the file opened at the end, and the texts that
// tell the user when one of them cannot be done.  On Windows (see
// installer/win32/WindowsPackage.cpp) every container and the registry tool
// run as they are, there is no launcher, and frun opens as any file.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "installer/Sequence.h"
#include "os/archive.h"
#include "os/process.h"
#include "os/text.h"
#include "os/wine.h"
#include "settings/Settings.h"

namespace installer {

// What the step of one container does.
struct ContainerPlan {
  enum class Action {
    kSkip,     // the package does not ship it: skipped without a word
    kRun,      // a program started and awaited: itself, or through Wine
    kExtract,  // the archive it carries, extracted by the installer
    kFail,     // it cannot be installed here: `failure` says why
  };
  Action action = Action::kSkip;
  os::Command command;    // kRun
  std::string container;  // kExtract: the container's path
  os::Text failure;       // kFail
  // kRun through Wine: the program that gives the container its exact
  // command line (os::WineCommandWithLine), kept while it runs.
  std::shared_ptr<const os::TemporaryFile> starter;
};

// The file a bare container name stands for: in the installer's own folder,
// else in the working folder; "" when neither has it.
std::string LocateContainer(const std::string& program);

// The plan for a container, given the command that runs it on Windows
// (`<program> e -o"<destination>" -y`) and the destination, in this order:
// - a program this system starts itself: run exactly as on Windows;
// - a Windows program carrying an archive: extracted by the installer;
// - another Windows program, where Wine is installed: run through Wine in the
//   destination's prefix (if any), the destination given as Wine's Windows
//   path, with the command line Windows gives it byte for byte;
// - anything else fails, naming the container and the reason.
ContainerPlan PlanContainer(const os::Command& as_on_windows, const std::string& destination,
                            bool russian);

// What the registry step does.
struct RegistryPlan {
  enum class Action {
    kRun,   // reg import Pelgar.reg, itself or through Wine
    kFail,  // not applied, and the installation stops: `notice` says why
    kTell,  // not applied, and the installation goes on: `notice` says why
  };
  Action action = Action::kRun;
  os::Command command;  // kRun
  os::Text notice;
};

// Outside a prefix: `as_on_windows` ("reg import Pelgar.reg") when there is
// a reg program, else a notice that the file was not applied.  In a prefix:
// the same through the prefix's own Wine (os::FindWine) with WINEPREFIX
// set, or, when no Wine may touch the prefix, a failure that says the file
// was not applied.  The notices name the file.
RegistryPlan PlanRegistry(const os::Command& as_on_windows, const std::string& destination,
                          bool russian);

// Why an archive cannot be extracted, in the user's language: the
// installer's words, which the packager's checker repeats.
std::string ArchiveFailureReason(bool russian, const os::ArchiveError& error);

// Whether this system can install the package into the destination as the
// options ask, before anything is made or run: a Steam game whose prefix
// cannot be told is refused when a container must run through Wine or the
// registry file must go into the prefix (never the user's default prefix).
// The error names what is missing.
os::Status CheckPackageFits(const Sequence::Options& options, const settings::Settings& settings);

// The failure of an extraction, in the user's language: the container and
// the reason, and that what was already written stays in the destination.
os::Text ExtractionFailureText(bool russian, const std::string& container,
                               const os::ArchiveError& error, const std::string& destination);

// The desktop launcher for a game in a prefix (besides the shortcut): for
// a target below the destination in a Wine or Proton prefix, written on the
// desktop; nothing otherwise.  Returns the launcher's path or "".
std::string CreateLauncherFor(const std::string& desktop_folder, const std::string& destination,
                              const settings::Settings& settings);

// Opens the file `frun` names once the installation is done: a Windows
// program in a prefix starts through Wine there, in its own folder; any
// other file opens with its default application.
void OpenWhenDone(const std::string& file, const std::string& destination);

// The steps of the sequence for a container (a bare name) and for the
// registry file, and what follows the shortcut and opens frun.
std::unique_ptr<Step> MakeContainerStep(const std::string& program, const std::string& destination,
                                        const settings::Settings& settings);
std::unique_ptr<Step> MakeRegistryStep(const std::string& destination,
                                       const settings::Settings& settings);

// The step of one container (see PlanContainer): a program run to its end,
// or the archive it carries extracted on the worker thread with its real
// progress, cancelled between blocks; a container that cannot be installed
// here fails the step with its text.  `settings` gives the language.
class ContainerStep final : public Step {
 public:
  ContainerStep(std::string program, std::string destination, const settings::Settings& settings)
      : program_(std::move(program)), destination_(std::move(destination)), settings_(settings) {}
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
  RegistryStep(std::string destination, const settings::Settings& settings)
      : destination_(std::move(destination)), settings_(settings) {}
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
  RegistryPlan plan_;
  std::optional<os::Text> told_;
  std::unique_ptr<ProgramStep> program_step_;
};

}  // namespace installer
