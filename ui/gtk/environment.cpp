#include "ui/gtk/environment.h"

#include <array>
#include <string>

namespace ui {

std::span<const EnvironmentSetting> ProgramEnvironment() {
  static constexpr std::array<EnvironmentSetting, 2> kSettings{{
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
  }};
  return kSettings;
}

std::vector<EnvironmentSetting> SettingsLeftToUs(
    std::span<const EnvironmentSetting> settings,
    const std::function<const char*(const char*)>& lookup) {
  std::vector<EnvironmentSetting> left;
  for (const EnvironmentSetting& s : settings) {
    if (lookup(std::string(s.name).c_str()) == nullptr) left.push_back(s);
  }
  return left;
}

}  // namespace ui
