// The program's entry.  No command-line argument is read.
#include <clocale>

#include "app/Startup.h"
#ifdef _WIN32
#include "ui/win32/backend.h"
#else
#include "ui/gtk/backend.h"
#endif

int main() {
  std::setlocale(LC_ALL, "");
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
