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

}  // namespace ui
