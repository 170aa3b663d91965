// A Windows package on a system that does not run Windows programs itself
// (installer/posix/WindowsPackage.cpp): what becomes of a container and of
// the registry file, and the texts that tell the user when one of them
// cannot be done.  The steps that carry these plans out are in
// installer/posix/SystemSteps.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "os/archive.h"
#include "os/process.h"
#include "os/text.h"
#include "os/wine.h"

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
  // kExtract: what the container was found to be, the archive's place in
  // it with it, handed to the extraction so that it need not tell again.
  os::ContainerInfo archive;
  os::Text failure;  // kFail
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
// The same for the container at `path`, as LocateContainer found it ("":
// not beside the installer).
ContainerPlan PlanContainerAt(const os::Command& as_on_windows, const std::string& path,
                              const std::string& destination, bool russian);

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

// The notice for a registry file beside the installer (`beside`) while the
// working folder, where the step looks for it, has none.
os::Text RegistryNotInWorkingFolder(bool russian, const std::string& beside);

// Why an archive cannot be extracted, in the user's language: the
// installer's words, which the packager's checker repeats.
std::string ArchiveFailureReason(bool russian, const os::ArchiveError& error);

// The failure of an extraction, in the user's language: the container and
// the reason, and that what was already written stays in the destination.
os::Text ExtractionFailureText(bool russian, const std::string& container,
                               const os::ArchiveError& error, const std::string& destination);

}  // namespace installer
