#include "app/Unit2.h"

#include "os/module.h"
#include "resources/Forms.h"
#include "settings/IniFiles.h"
#include "settings/Settings.h"

namespace app {

TLangSelect::TLangSelect(ui::Application& app)
    : window(app.CreateForm(resources::kLangSelect)),
      Label1(window["Label1"]),
      ComboBox1(window["ComboBox1"]),
      Button1(window["Button1"]) {
  Button1.OnClick = [this] { Button1Click(); };
}

void TLangSelect::Button1Click() {
  const settings::ProfileFile ini(settings::SettingsFileFor(os::ExecutablePath()));
  ini.WriteInteger("main", "language", ComboBox1.item_index());  // raises on failure: we stay
  if (InstallerForm != nullptr) InstallerForm->Show();
  window.Hide();
}

}  // namespace app
