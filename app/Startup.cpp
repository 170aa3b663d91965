#include "app/Startup.h"

#include <cstdio>

#include "installer/CommandLine.h"
#include "installer/Unattended.h"
#include "os/console.h"
#include "os/files.h"
#include "os/module.h"

namespace app {

namespace {

ui::Application& Titled(ui::Application& app) {
  app.SetTitle("Pelgar Installer");
  return app;
}

}  // namespace

Program::Program(ui::Application& app) : language_window(Titled(app)), installer_window(app) {
  language_window.installer_window = &installer_window.window;
  app.Dispatch([this] { return installer_window.OnCreate(); });
}

int RunCommandLine(const std::vector<std::string>& arguments) {
  os::StartConsoleProgram();
#ifdef _WIN32
  constexpr bool kSlashSwitches = true;
#else
  constexpr bool kSlashSwitches = false;
#endif
  const std::string path = os::ExecutablePath();
  const std::string program = path.substr(os::FolderOf(path).size());
  const installer::CommandLine command_line =
      installer::ParseCommandLine(arguments, kSlashSwitches);
  if (command_line.help) {
    std::fputs(installer::Usage(program).c_str(), stdout);
    return 0;
  }
  if (!command_line.unattended) {
    // Put together here: formatted output would bring the C library's
    // printf engine (about 25 KB) into the Windows program.
    const std::string text = std::string(program.c_str()) + ": " + command_line.error.c_str() +
                             "\n" + installer::Usage(program).c_str();
    std::fputs(text.c_str(), stderr);
    return installer::kCannotInstallAsAsked;
  }
  os::OnInterrupt(installer::InterruptUnattended);
  return installer::RunUnattended(*command_line.unattended, stderr);
}

}  // namespace app
