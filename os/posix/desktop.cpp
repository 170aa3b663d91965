// os/desktop.h on POSIX: the XDG desktop folder, GIO's default
// applications and its file metadata (GIO opened when first asked).
#include <gio/gio.h>

#include "os/desktop.h"
#include "os/desktop_system.h"
#include "os/module.h"

namespace os {

namespace {

#define PELGAR_GIO_FUNCTIONS(X)        \
  X(g_app_info_launch_default_for_uri) \
  X(g_file_new_for_path) X(g_file_set_attribute_string) X(g_object_unref)

PELGAR_FUNCTION_TABLE(GioFunctions, PELGAR_GIO_FUNCTIONS);

// nullptr when GIO is not installed.
const GioFunctions* Gio() {
  static const GioFunctions* const functions = [] {
    static GioFunctions loaded;
    std::string why_not;
    return LoadFunctions(PELGAR_SONAME_GIO, loaded, why_not) ? &loaded : nullptr;
  }();
  return functions;
}

}  // namespace

Result<std::optional<std::string>> SystemDesktopFolder() {
  // Read afresh: the user's folders may have changed since the last look.
  g_reload_user_special_dirs_cache();
  const gchar* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop == nullptr || *desktop == '\0') return std::optional<std::string>();
  return std::optional(std::string(desktop));
}

void SystemOpenWithDefaultApplication(const std::string& path) {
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

Status SystemOpenUri(const std::string& uri) {
  const GioFunctions* gio = Gio();
  if (gio == nullptr) {
    return Error(Utf8("Cannot open " + uri + ": the desktop's library (GIO) is not installed"));
  }
  GError* error = nullptr;
  if (gio->g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string reason = error != nullptr ? error->message : "";
  g_clear_error(&error);
  return Error(Utf8("Cannot open " + uri + ": " + reason));
}

void MarkLauncherTrusted(const std::string& path) {
  if (const GioFunctions* gio = Gio()) {
    GFile* file = gio->g_file_new_for_path(path.c_str());
    gio->g_file_set_attribute_string(file, "metadata::trusted", "true",
                                     G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    gio->g_object_unref(file);
  }
}

}  // namespace os
