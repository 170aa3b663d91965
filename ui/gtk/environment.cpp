/*
 * Holds the program's default environment settings, picks those not already set, and judges from
 * the variables whether a GL driver can be left out, reading them only through the caller's
 * lookup.
 */
#include "ui/gtk/environment.h"

#include <array>
#include <string>

namespace ui {

std::span<const EnvironmentSetting> ProgramEnvironment() {
  // Static because the returned span only points into it.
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
    // A variable set to an empty string counts as set and is left alone.
    if (lookup(std::string(s.name).c_str()) == nullptr) left.push_back(s);
  }
  return left;
}

bool GoesWithoutGlDriver(const std::function<const char*(const char*)>& lookup) {
  const char* gdk_gl = lookup("GDK_GL");
  const char* compositing_off = lookup("WEBKIT_DISABLE_COMPOSITING_MODE");
  // An empty compositing value passes, "0" does not; either EGL variable, even empty, gives false.
  return gdk_gl != nullptr && std::string_view(gdk_gl) == "disable" && compositing_off != nullptr &&
         std::string_view(compositing_off) != "0" &&
         lookup(std::string(kEglDriverList).c_str()) == nullptr &&
         lookup("__EGL_VENDOR_LIBRARY_DIRS") == nullptr;
}

}  // namespace ui
