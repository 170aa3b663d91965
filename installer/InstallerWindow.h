// The installer window: presentation, destination selection and the
// installation sequence.
#pragma once

#include <string>

#include "os/process.h"

#include "settings/Settings.h"
#include "ui/ui.h"

namespace installer {

// Program-level state shared by the window's handlers.
struct SharedState {
  settings::Settings settings;                       // the in-memory copies of the settings file
  bool destination_empty = true;                     // the last emptiness test
  ui::Answer last_warning_answer = ui::Answer::Yes;  // of the warning box
};
extern SharedState shared;

// The command line of an extraction container:
//   <program> e -o"<destination>" -y
os::Command ContainerCommand(const std::string& program, const std::string& destination);
// The registry import: reg import Pelgar.reg
os::Command RegistryCommand();

// The "FileVersion" text of the executable's version record, or "".
std::string ReadFileVersion(const std::string& path);

class InstallerWindow {
 public:
  explicit InstallerWindow(ui::Application& app);

  ui::Window& window;
  ui::Control& banner;
  ui::Control& welcome_page;
  ui::Control& install_button;
  ui::Control& destination_edit;
  ui::Control& exit_button;  // Exit, then Cancel, then Finish
  ui::Control& browse_button;
  ui::Control& shortcut_option;
  ui::Control& russian_option;
  ui::Control& version_label;

  void OnCreate();
  void OnShow();
  void OnExitClicked();
  void OnBrowseClicked();
  void OnInstallClicked();

  // Runs one child program to its end.  One that cannot be started is
  // skipped; one that fails raises the installation error.
  void RunStep(const os::Command& command);

  // Sets destination_empty: whether the folder at `path` holds no entry.
  static void CheckFolderEmpty(const std::string& path);

 private:
  ui::Application& app_;
};

}  // namespace installer
