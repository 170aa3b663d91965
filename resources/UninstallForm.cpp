// The uninstall window's definition, in client pixels at 96 dpi: a file of
// its own, so that a program that never uninstalls in its windows links
// none of it.
#include "resources/Forms.h"

// Each entry names only what differs from a control's defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace resources {

using ui::Kind;

// While an installation is undone (the launcher's "Uninstall").
const ui::WindowDef kUninstallWindow{
    .name = "UninstallWindow",
    .caption = "Pelgar Installer",
    .client_width = 353,
    .client_height = 60,
    .controls = {
        {.name = "uninstall_progress", .kind = Kind::Progress, .rect = {8, 8, 337, 44}},
    }};

}  // namespace resources
