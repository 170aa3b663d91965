// os/desktop.h on POSIX: the XDG desktop folder and GIO's default
// applications.
#include <gio/gio.h>

#include "os/desktop.h"

namespace os {

namespace {

DesktopOverride& Replacement() {
  static DesktopOverride replacement;
  return replacement;
}

}  // namespace

void OverrideDesktop(DesktopOverride replacement) { Replacement() = std::move(replacement); }

std::optional<std::string> DesktopFolder() {
  if (Replacement().desktop_folder) return Replacement().desktop_folder();
  // Read afresh: the user's folders may have changed since the last look.
  g_reload_user_special_dirs_cache();
  const gchar* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop == nullptr || *desktop == '\0') return std::nullopt;
  return std::string(desktop);
}

void OpenWithDefaultApplication(const std::string& path) {
  if (Replacement().open) return Replacement().open(path);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

}  // namespace os
