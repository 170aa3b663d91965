// Uninstalling in the windows (the desktop launcher's "Uninstall"): the
// question that says what will be removed and put back, a small window
// with the progress strip while it is undone, then the result, each in
// the user's language.
#pragma once

#include <optional>

#include "installer/CommandLine.h"
#include "ui/ui.h"

namespace installer {

// Asks, and when the user agrees shows the uninstall window, whose shown
// handler undoes the installation as `options` say on a worker thread and
// then tells how it went and ends the process with the unattended exit
// code (Unattended.h).  Returns that code when it ended before the window:
// 2 when the installation cannot be undone, 3 when the user answered No;
// none when the caller is to run the loop (Application::Run).
std::optional<int> UninstallInWindows(ui::Application& app, const UninstallOptions& options);

}  // namespace installer
