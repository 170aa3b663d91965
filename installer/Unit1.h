// The installer window: presentation, destination selection and the
// installation sequence.
#pragma once

#include <string>

#include "os/process.h"

#include "settings/Settings.h"
#include "ui/ui.h"

namespace installer {

// Program-level state shared by the window's handlers.
struct UnitState {
  settings::Settings settings;              // the in-memory copies of the settings file
  bool DestinationEmpty = true;             // the last emptiness test
  ui::Answer LastAnswer = ui::Answer::Yes;  // of the warning box
};
extern UnitState shared;

// The command line of an extraction container:
//   <program> e -o"<destination>" -y
os::Command ContainerCommand(const std::string& program, const std::string& destination);
// The registry import: reg import Pelgar.reg
os::Command RegistryCommand();

// The "FileVersion" text of the executable's version record, or "".
std::string ReadFileVersion(const std::string& path);

class TInstallerForm {
 public:
  explicit TInstallerForm(ui::Application& app);

  ui::Window& window;
  ui::Control& Image1;
  ui::Control& WebBrowser1;
  ui::Control& Button4;    // Install
  ui::Control& Edit1;      // destination
  ui::Control& Button1;    // Exit / Cancel / Finish
  ui::Control& Button3;    // Browse
  ui::Control& CheckBox2;  // create shortcut
  ui::Control& CheckBox1;  // Russian version
  ui::Control& Label2;     // version

  void FormCreate();
  void FormShow();
  void Button1Click();
  void Button3Click();  // Browse
  void Button4Click();  // Install

  // Runs one child program to its end.  One that cannot be started is
  // skipped; one that fails raises the installation error.
  void RunExtractor(const os::Command& command);

  // Sets DestinationEmpty: whether the folder at `path` holds no entry.
  static void CheckFolderEmpty(const std::string& path);

 private:
  ui::Application& app_;
};

}  // namespace installer
