// The program's entry.  No command-line argument is read.
#include <clocale>

#include "app/Startup.h"
#include "ui/gtk/backend.h"

int main() {
  std::setlocale(LC_ALL, "");
  const auto backend = ui::CreateGtkBackend();
  ui::Application app(*backend);
  const app::Program program(app);
  app.Run();
  return 0;
}
