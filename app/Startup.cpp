#include "app/Startup.h"

namespace app {

namespace {

ui::Application& Titled(ui::Application& app) {
  app.SetTitle("Pelgar Installer");
  return app;
}

}  // namespace

Program::Program(ui::Application& app) : language_window(Titled(app)), installer_window(app) {
  language_window.installer_window = &installer_window.window;
  app.Dispatch([this] { installer_window.OnCreate(); });
}

}  // namespace app
