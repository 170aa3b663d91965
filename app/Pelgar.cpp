// The program's entry: the windows, or with arguments an unattended
// install (app::RunCommandLine).
#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "app/Startup.h"
#ifndef _WIN32
#include "installer/UninstallDialog.h"
#endif
#ifdef _WIN32
#include "ui/win32/backend.h"
#else
#include "ui/gtk/backend.h"
#endif

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::string package;
  std::optional<installer::UninstallOptions> start_uninstall;
  if (argc > 1) {
    const app::Start start = app::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (start.exit_code) return *start.exit_code;
    package = start.package;
    start_uninstall = start.uninstall;
  }
#ifdef _WIN32
  const auto backend = ui::CreateWin32Backend();
#else
  const auto backend = ui::CreateGtkBackend();
#endif
  ui::Application app(*backend);
#ifndef _WIN32
  if (start_uninstall) return installer::UninstallInWindows(app, *start_uninstall);
#endif
  // No package to show: said in a box, in both languages (none is chosen yet).
  if (const std::optional<app::Problem> problem = app::FindPackage(package)) {
    app.SetTitle("Pelgar Installer");
    app.MessageBox(nullptr, os::Utf8(problem->english + "\n\n" + problem->russian),
                   os::Utf8("Pelgar Installer"), ui::Buttons::Ok, ui::Icon::Error);
    return 2;
  }
  const app::Program program(app);
  app.Run();
  return 0;
}
