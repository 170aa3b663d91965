// The program's start-up: the two windows, created in their fixed order.
#pragma once

#include "app/Unit2.h"
#include "installer/Unit1.h"
#include "ui/ui.h"

namespace app {

class Program {
 public:
  // Titles the application, creates the language window (the main window)
  // and the hidden installer window, whose creation handler runs now.
  explicit Program(ui::Application& app);

  TLangSelect LangSelect;
  installer::TInstallerForm InstallerForm;
};

}  // namespace app
