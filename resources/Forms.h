// The window definitions and the embedded data.
#pragma once

#include <string_view>

#include "ui/ui.h"

namespace resources {

extern const ui::WindowDef kLanguageWindow;   // the language window
extern const ui::WindowDef kInstallerWindow;  // the installer window
extern const ui::WindowDef kUninstallWindow;  // while an installation is undone

extern const std::string_view kDefaultBanner;  // JPEG, 137 x 289
extern const std::string_view kSkin;           // the look of both windows (CSS)
extern const std::string_view kIcon;           // the application icon (ICO)

}  // namespace resources
