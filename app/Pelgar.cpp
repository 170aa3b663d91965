// The program's entry: the windows, or with arguments an unattended
// install (app::RunCommandLine).
#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "installer/Record.h"
#include "installer/UninstallDialog.h"
#include "os/temporary_copy.h"
#ifdef _WIN32
#include "ui/win32/backend.h"
#else
#include "ui/gtk/backend.h"
#endif

namespace {

// The exit code, told first to the program whose work this copy took over
// (os/temporary_copy.h).
int Released(int exit_code) {
  if constexpr (installer::kKeepsARecord) os::ReleaseStarter(exit_code);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  app::Start start;
  if (argc > 1) {
    start = app::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (start.exit_code && !start.told) return Released(*start.exit_code);
  }
#ifdef _WIN32
  const auto backend = ui::CreateWin32Backend();
#else
  const auto backend = ui::CreateGtkBackend();
#endif
  ui::Application app(*backend);
  if constexpr (installer::kKeepsARecord) {
    if (start.uninstall) {
      if (const std::optional<int> code = installer::UninstallInWindows(app, *start.uninstall))
        return Released(*code);
      app.Run();  // the uninstall window ends the process
      return 0;
    }
  }
  // Arguments not known, or no package to show: said in a box, in both
  // languages (none is chosen yet).
  std::optional<app::Problem> problem = start.told;
  if (!problem) problem = app::FindPackage(start.package);
  if (problem) {
    app.SetTitle("Pelgar Installer");
    app.MessageBox(nullptr, os::Utf8(problem->english + "\n\n" + problem->russian),
                   os::Utf8("Pelgar Installer"), ui::Buttons::Ok, ui::Icon::Error);
    return 2;
  }
  const app::Program program(app);
  app.Run();
  return 0;
}
