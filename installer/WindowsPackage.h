// A Windows package on a system that does not run Windows programs itself:
// what each step of the installation does with a container, the registry
// file, the launcher and the file opened at the end, and the texts that
// tell the user when one of them cannot be done.  On Windows every
// container is run as it is.
#pragma once

#include <optional>
#include <string>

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
//   path;
// - anything else fails, naming the container and the reason.
ContainerPlan PlanContainer(const os::Command& as_on_windows, const std::string& destination,
                            bool russian);

// What the registry step does.
struct RegistryPlan {
  bool run = true;      // false: not applied; `notice` tells the user
  os::Command command;  // run: reg import Pelgar.reg, itself or through Wine
  os::Text notice;
};

// Outside a prefix: `as_on_windows` ("reg import Pelgar.reg").  In a prefix:
// the same through the prefix's own Wine (os::FindWine) with WINEPREFIX
// set, or, when no Wine may touch the prefix, a notice that the file was
// not applied, naming it.
RegistryPlan PlanRegistry(const os::Command& as_on_windows, const std::string& destination,
                          bool russian);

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

}  // namespace installer
