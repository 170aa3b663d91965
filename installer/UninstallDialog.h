// Uninstalling in the windows (the desktop launcher's "Uninstall"): the
// question that says what will be removed and put back, then the result,
// each in a message box in the user's language.
#pragma once

#include "installer/CommandLine.h"
#include "ui/ui.h"

namespace installer {

// Asks, undoes the installation as `options` say and tells how it went;
// the exit code is the unattended one (Unattended.h), 3 when the user
// answered No.
int UninstallInWindows(ui::Application& app, const UninstallOptions& options);

}  // namespace installer
