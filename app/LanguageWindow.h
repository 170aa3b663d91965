// The language window: the first window the user sees.
#pragma once

#include "ui/ui.h"

namespace app {

class LanguageWindow {
 public:
  explicit LanguageWindow(ui::Application& app);

  ui::Window& window;
  ui::Control& prompt_label;
  ui::Control& language_list;
  ui::Control& ok_button;

  // The window OK hands over to (the installer window).
  ui::Window* installer_window = nullptr;

  os::Status OnOkClicked();
};

}  // namespace app
