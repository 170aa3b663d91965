// The program's entry: the windows, or with arguments an unattended
// install (app::RunCommandLine).
#include <clocale>
#include <string>
#include <vector>

#include "app/Startup.h"
#ifdef _WIN32
#include "ui/win32/backend.h"
#else
#include "ui/gtk/backend.h"
#endif

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc > 1) return app::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
#ifdef _WIN32
  const auto backend = ui::CreateWin32Backend();
#else
  const auto backend = ui::CreateGtkBackend();
#endif
  ui::Application app(*backend);
  const app::Program program(app);
  app.Run();
  return 0;
}
