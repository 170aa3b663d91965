// The language window: the first window the user sees.
#pragma once

#include "ui/ui.h"

namespace app {

class TLangSelect {
 public:
  explicit TLangSelect(ui::Application& app);

  ui::Window& window;
  ui::Control& Label1;
  ui::Control& ComboBox1;
  ui::Control& Button1;  // OK

  // The window OK hands over to (the installer window).
  ui::Window* InstallerForm = nullptr;

  void Button1Click();
};

}  // namespace app
