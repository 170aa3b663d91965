// The whole program on the headless backend, started in a package folder.
#pragma once

#include <memory>

#include "app/Startup.h"
#include "fixture.h"
#include "ui/headless/backend.h"

namespace testing_support {

class ProgramTest : public PackageTest {
 protected:
  // Starts the program as its entry does; the installer window's creation
  // handler has run when this returns.
  app::Program& Start() {
    installer::shared = {};
    program_.reset();  // before what it uses
    app_.reset();
    backend_ = ui::HeadlessBackend();
    app_ = std::make_unique<ui::Application>(backend_);
    program_ = std::make_unique<app::Program>(*app_);
    app_->Run();
    return *program_;
  }
  void ChooseLanguage(int index) {
    program_->language_window.language_list.UserSetItemIndex(index);
    program_->language_window.ok_button.Click();
  }
  installer::InstallerWindow& Installer() { return program_->installer_window; }

  ui::HeadlessBackend backend_;
  std::unique_ptr<ui::Application> app_;
  std::unique_ptr<app::Program> program_;
};

}  // namespace testing_support
