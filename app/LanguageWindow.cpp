#include "app/LanguageWindow.h"

#include "os/module.h"
#include "resources/Forms.h"
#include "settings/IniFiles.h"
#include "settings/Settings.h"

namespace app {

LanguageWindow::LanguageWindow(ui::Application& app)
    : window(app.CreateForm(resources::kLanguageWindow)),
      prompt_label(window["prompt_label"]),
      language_list(window["language_list"]),
      ok_button(window["ok_button"]) {
  ok_button.OnClick = [this] { return OnOkClicked(); };
}

os::Status LanguageWindow::OnOkClicked() {
  // A failure is reported and we stay.
  if (os::Status written = settings::WriteLanguage(settings::SettingsFileFor(os::ExecutablePath()),
                                                   language_list.item_index());
      !written) {
    return written;
  }
  if (installer_window != nullptr) installer_window->Show();
  window.Hide();
  return {};
}

}  // namespace app
