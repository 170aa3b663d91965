// The program's start-up: the two windows, created in their fixed order.
#pragma once

#include <string>
#include <vector>

#include "app/LanguageWindow.h"
#include "installer/InstallerWindow.h"
#include "ui/ui.h"

namespace app {

class Program {
 public:
  // Titles the application, creates the language window (the main window)
  // and the hidden installer window, whose creation handler runs now.
  explicit Program(ui::Application& app);

  LanguageWindow language_window;
  installer::InstallerWindow installer_window;
};

// The program started with arguments: prints the usage, or installs
// unattended; returns the exit code.  No window is shown and no toolkit is
// started.
int RunCommandLine(const std::vector<std::string>& arguments);

}  // namespace app
