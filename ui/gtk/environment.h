// What the Linux program asks of GTK and the web engine through their
// environment variables, unless the user has set them.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace ui {

struct EnvironmentSetting {
  std::string_view name;
  std::string_view value;
};

// The program's own settings:
//   GDK_GL=disable  GTK would otherwise open the GL driver at start to choose
//                   its visuals, which makes the first window take two to
//                   three times as long; nothing in the program draws with GL.
//   WEBKIT_DISABLE_COMPOSITING_MODE=1
//                   the page is drawn in software, as the web engine chooses
//                   anyway once GTK has no GL, but without first asking GTK
//                   for GL and warning that it got none; the web process then
//                   keeps no GL surfaces for its layers.
std::span<const EnvironmentSetting> ProgramEnvironment();

// Those of `settings` whose variable `lookup` (getenv) reports unset: a value
// the user set, even an empty one, is kept.
std::vector<EnvironmentSetting> SettingsLeftToUs(
    std::span<const EnvironmentSetting> settings,
    const std::function<const char*(const char*)>& lookup);

// The EGL dispatch library's list of driver files (libglvnd): it reads the
// list once, at the process's first EGL call.  The installer's own process
// makes that call with the list set empty, then unsets it again, so that it
// opens no GL driver (Mesa's brings LLVM, some 20 MB per process) while the
// web engine's page renderer, started afterwards, opens its own as usual.
// The installer's process needs none: with compositing off the renderer
// draws the page in software and hands over its pixels.
inline constexpr std::string_view kEglDriverList = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Whether, as seen through `lookup` (getenv) once the program's settings are
// applied, the installer's process should go without a GL driver: GL is off
// for GTK (GDK_GL=disable) and compositing off for the engine, and the user
// chose no EGL drivers of their own.
bool GoesWithoutGlDriver(const std::function<const char*(const char*)>& lookup);

}  // namespace ui
