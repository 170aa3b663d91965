#include "app/Startup.h"

namespace app {

namespace {

ui::Application& Titled(ui::Application& app) {
  app.SetTitle("Pelgar Installer");
  return app;
}

}  // namespace

Program::Program(ui::Application& app) : LangSelect(Titled(app)), InstallerForm(app) {
  LangSelect.InstallerForm = &InstallerForm.window;
  app.Dispatch([this] { InstallerForm.FormCreate(); });
}

}  // namespace app
