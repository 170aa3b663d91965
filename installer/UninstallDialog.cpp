#include "installer/UninstallDialog.h"

#include <string>

#include "installer/Unattended.h"
#include "installer/Uninstall.h"
#include "os/text.h"

namespace installer {

int UninstallInWindows(ui::Application& app, const UninstallOptions& options) {
  const bool russian = options.language == 1;
  const os::Text title = os::Utf8("Pelgar Installer");
  app.SetTitle("Pelgar Installer");
  const os::Result<UninstallPlan> plan =
      PlanUninstall(options.destination, options.product, russian);
  if (!plan) {
    app.MessageBox(nullptr, plan.error().message(), title, ui::Buttons::Ok, ui::Icon::Error);
    return kCannotInstallAsAsked;
  }
  if (app.MessageBox(nullptr, UninstallQuestion(*plan, russian), title, ui::Buttons::YesNo,
                     ui::Icon::None) != ui::Answer::Yes) {
    return kInterrupted;
  }
  const UninstallResult result = Uninstall(*plan, russian);
  // What was done first, then each file kept or not put back, one a line.
  std::string text = result.failed ? "" : os::ToUtf8(UninstalledText(*plan, result, russian));
  for (const os::Text& told : result.told) {
    if (!text.empty()) text += "\n";
    text += os::ToUtf8(told);
  }
  app.MessageBox(nullptr, os::Utf8(text), title, ui::Buttons::Ok,
                 result.failed ? ui::Icon::Error : ui::Icon::None);
  return result.failed ? kStepFailed : kInstalled;
}

}  // namespace installer
