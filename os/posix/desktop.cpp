// os/desktop.h on POSIX: the XDG desktop folder and GIO's default
// applications (GIO opened when first asked).
#include <gio/gio.h>

#include "os/desktop.h"
#include "os/module.h"

namespace os {

namespace {

#define PELGAR_GIO_FUNCTIONS(X) X(g_app_info_launch_default_for_uri)

struct GioFunctions {
  PELGAR_GIO_FUNCTIONS(PELGAR_FUNCTION_POINTER)
  template <typename Visit>
  void Each(Visit visit) {
    PELGAR_GIO_FUNCTIONS(PELGAR_VISIT_FUNCTION)
  }
};

// nullptr when GIO is not installed.
const GioFunctions* Gio() {
  static const GioFunctions* const functions = [] {
    static GioFunctions loaded;
    std::string why_not;
    return LoadFunctions(PELGAR_SONAME_GIO, loaded, why_not) ? &loaded : nullptr;
  }();
  return functions;
}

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
  // Without GIO there is no default application to ask: as when the
  // desktop has none, nothing opens.
  const GioFunctions* gio = Gio();
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (gio == nullptr || uri == nullptr) {
    g_free(uri);
    return;
  }
  gio->g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

}  // namespace os
