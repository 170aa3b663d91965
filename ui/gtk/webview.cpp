// The welcome page with a script, in the web engine (see webview.h).
#include "ui/gtk/webview.h"

#include <glib/gstdio.h>
#include <gmodule.h>
#include <webkit2/webkit2.h>  // types and constants only: the library is opened by name

#include <cstdio>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/module.h"
#include "os/picture.h"

namespace ui {

#define PELGAR_WEBKIT_FUNCTIONS(X)                           \
  X(webkit_web_context_new_ephemeral)                        \
  X(webkit_web_context_set_cache_model)                      \
  X(webkit_web_view_new_with_context)                        \
  X(webkit_web_view_load_uri)                                \
  X(webkit_web_view_get_settings)                            \
  X(webkit_web_view_get_user_content_manager)                \
  X(webkit_user_content_manager_add_filter)                  \
  X(webkit_user_content_filter_store_new)                    \
  X(webkit_user_content_filter_store_save)                   \
  X(webkit_user_content_filter_store_save_finish)            \
  X(webkit_user_content_filter_unref)                        \
  X(webkit_policy_decision_use)                              \
  X(webkit_policy_decision_ignore)                           \
  X(webkit_navigation_policy_decision_get_navigation_action) \
  X(webkit_navigation_action_get_request)                    \
  X(webkit_navigation_action_get_navigation_type)            \
  X(webkit_navigation_action_is_user_gesture)                \
  X(webkit_uri_request_get_uri)                              \
  X(webkit_response_policy_decision_is_mime_type_supported)

PELGAR_FUNCTION_TABLE(WebEngineFunctions, PELGAR_WEBKIT_FUNCTIONS);

struct WebEngine {
  WebEngineFunctions f;
};

// Opened through GModule: its lock keeps GTK's own module lookups on the
// main thread from running while a library's constructor opens a module of
// its own (libsoup's does), which with plain dlopen could leave each thread
// waiting for the other's lock.
const WebEngine* OpenWebEngine() {
  GModule* lib = g_module_open("libwebkit2gtk-4.1.so.0", G_MODULE_BIND_LOCAL);
  if (lib == nullptr) return nullptr;
  static WebEngine e;
  bool found = true;
  e.f.Each([&](const char* name, auto& entry) {
    gpointer symbol = nullptr;
    if (!g_module_symbol(lib, name, &symbol)) found = false;
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
  });
  return found ? &e : nullptr;
}

namespace {

// The engine's cast macros would call into it; the widget is the view.
WebKitWebView* AsWebView(GtkWidget* web) { return reinterpret_cast<WebKitWebView*>(web); }

std::string WithoutFragment(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

void LoadPendingPage(HtmlView& view) {
  if (view.pending_uri.empty() || view.web == nullptr) return;
  view.engine->f.webkit_web_view_load_uri(AsWebView(view.web), view.pending_uri.c_str());
  view.pending_uri.clear();
}

// The first draw since the view was mapped: a page asked for meanwhile is
// loaded now, after the draw has ended rather than from inside it.
gboolean ViewDrawn(GtkWidget* /*web*/, cairo_t* /*cr*/, gpointer data) {
  auto* view = static_cast<HtmlView*>(data);
  if (view->drawn) return FALSE;
  view->drawn = true;
  g_idle_add(
      +[](gpointer v) -> gboolean {
        LoadPendingPage(*static_cast<HtmlView*>(v));
        return G_SOURCE_REMOVE;
      },
      view);
  return FALSE;
}

// A page is loaded only once the view has drawn in its window.  When a view
// is mapped, its first draw waits (up to half a second) for the page
// renderer's picture; a load started just before that draw (the window is
// shown, then its page asked for) kept the renderer from answering in time,
// so that the page came half a second late in most runs.
void WatchDrawn(HtmlView& view) {
  g_signal_connect(view.web, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<HtmlView*>(data)->drawn = false;
                   }),
                   &view);
  g_signal_connect_after(view.web, "draw", G_CALLBACK(ViewDrawn), &view);
}

// `s` for a regular expression of the filter, inside a JSON string.
std::string FilterPattern(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (std::string_view(".*+?()[]{}|^$\\").find(c) != std::string_view::npos) out += "\\\\";
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Whether the engine must not read the file at `path` below the page's
// folder: a link that leads out of it, a picture whose header claims more
// pixels than are shown (os/picture.h: the engine decodes pictures itself,
// and would hold every pixel), or one in a format whose size is not read
// here (AVIF, HEIF, JPEG XL).
bool KeptFromTheEngine(const std::string& folder, const std::string& path) {
  if (!os::IsInsideFolder(folder, path)) return true;
  FILE* file = g_fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string head(size_t{256} * 1024, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  if (const std::optional<os::PictureSize> size = os::PictureSizeOf(head)) {
    return !os::WithinPictureLimits(*size).ok();
  }
  const std::string_view brand = head.size() >= 12 ? std::string_view(head).substr(4, 8) : "";
  return brand == "ftypavif" || brand == "ftypavis" || brand == "ftypheic" || brand == "ftypmif1" ||
         head.starts_with("\xFF\x0A") || head.starts_with(std::string_view("\0\0\0\x0CJXL ", 8));
}

// The files below `folder` (at most 4 folders down and 2,000 entries) that
// KeptFromTheEngine names, as file: URIs.
std::vector<std::string> FilesKeptFromTheEngine(const std::string& folder) {
  std::vector<std::string> kept;
  std::vector<std::pair<std::string, int>> todo = {{folder, 0}};
  int seen = 0;
  while (!todo.empty() && seen < 2000) {
    const auto [dir_path, depth] = todo.back();
    todo.pop_back();
    GDir* dir = g_dir_open(dir_path.c_str(), 0, nullptr);
    if (dir == nullptr) continue;
    while (const char* name = g_dir_read_name(dir)) {
      if (++seen > 2000) break;
      const std::string path = os::JoinPath(dir_path, name);
      const bool link = g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK);
      if (!link && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        if (depth < 4) todo.emplace_back(path, depth + 1);
        continue;
      }
      if (!KeptFromTheEngine(folder, path)) continue;
      if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
        kept.emplace_back(uri);
        g_free(uri);
      }
    }
    g_dir_close(dir);
  }
  return kept;
}

// Every load blocked, but those of files below the page's folder, and of
// those again the files kept from the engine.
std::string FilterRules(const std::string& folder_uri, const std::vector<std::string>& kept) {
  std::string rules = R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}},)";
  rules += R"({"trigger":{"url-filter":"^)" + FilterPattern(folder_uri) +
           R"("},"action":{"type":"ignore-previous-rules"}})";
  for (const std::string& uri : kept) {
    rules += R"(,{"trigger":{"url-filter":"^)" + FilterPattern(uri) +
             R"x(([?#].*)?$"},"action":{"type":"block"}})x";
  }
  return rules + "]";
}

// A link the user followed, handed to the core once the engine's signal is
// over (the core may ask a question, whose box runs a loop of its own).
void FollowLater(HtmlView& view, const std::string& uri) {
  struct Follow {
    Control* control;
    std::string uri;
  };
  g_idle_add(
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Follow> f(static_cast<Follow*>(data));
        f->control->FollowLink(f->uri);
        return G_SOURCE_REMOVE;
      },
      new Follow{view.control, uri});
}

// Navigations: the page itself (its load, its reload, a place in it), and
// frames of files below its folder; a link the user follows goes to the
// core; everything else (a script sending the page elsewhere, a form, a
// refresh) is refused.  Responses the engine cannot show are not taken,
// so that nothing is downloaded.
gboolean DecidePolicy(WebKitWebView* /*web*/, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type, gpointer data) {
  auto& view = *static_cast<HtmlView*>(data);
  const WebEngineFunctions& w = view.engine->f;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
    if (w.webkit_response_policy_decision_is_mime_type_supported(response)) {
      w.webkit_policy_decision_use(decision);
    } else {
      w.webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action = w.webkit_navigation_policy_decision_get_navigation_action(
      reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
  const char* target = w.webkit_uri_request_get_uri(w.webkit_navigation_action_get_request(action));
  const std::string uri = target != nullptr ? target : "";
  const bool followed = w.webkit_navigation_action_get_navigation_type(action) ==
                            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
                         w.webkit_navigation_action_is_user_gesture(action));
  const bool same_page = WithoutFragment(uri) == WithoutFragment(view.page_uri);
  const bool in_folder = uri.starts_with(view.folder_uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (same_page || (!followed && in_folder))) {
    w.webkit_policy_decision_use(decision);
    return TRUE;
  }
  w.webkit_policy_decision_ignore(decision);
  if (followed && !uri.empty()) FollowLater(view, uri);
  return TRUE;
}

// What the engine would otherwise keep, fetch ahead or let a script open.
void TurnOffWhatThePageNeedsNot(const WebEngineFunctions& w, WebKitWebView* web) {
  GObject* settings = G_OBJECT(w.webkit_web_view_get_settings(web));
  static constexpr const char* kOff[] = {"enable-dns-prefetching",
                                         "enable-page-cache",
                                         "enable-html5-local-storage",
                                         "enable-html5-database",
                                         "enable-offline-web-application-cache",
                                         "enable-media",
                                         "enable-webaudio",
                                         "enable-mediasource",
                                         "enable-media-stream",
                                         "enable-webrtc",
                                         "enable-encrypted-media",
                                         "javascript-can-open-windows-automatically",
                                         "allow-file-access-from-file-urls",
                                         "allow-universal-access-from-file-urls",
                                         "allow-top-navigation-to-data-urls",
                                         "enable-java",
                                         "enable-plugins",
                                         "enable-developer-extras"};
  for (const char* name : kOff) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name) != nullptr) {
      g_object_set(settings, name, FALSE, nullptr);
    }
  }
}

// The filter, compiled by the engine into a folder of its own, which is
// removed once the filter is read.
struct Compiling {
  HtmlView* view;
  std::string folder;
};

void RemoveFolder(const std::string& folder) {
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      g_remove((folder + "/" + name).c_str());
    }
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
}

// Makes the web view, its filter in place, and loads the page at once: a
// load started before the view is first drawn lets the engine set up its
// drawing as it would (see WatchDrawn).
void MakeWebView(HtmlView& view) {
  const WebEngineFunctions& w = view.engine->f;
  view.page_uri = view.pending_uri;
  // Ephemeral: no caches or cookies are left under the user's home.
  WebKitWebContext* context = w.webkit_web_context_new_ephemeral();
  // One local page at a time: no page cache, the smallest memory caches.
  w.webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  view.web = w.webkit_web_view_new_with_context(context);
  g_object_unref(context);
  w.webkit_user_content_manager_add_filter(
      w.webkit_web_view_get_user_content_manager(AsWebView(view.web)), view.filter);
  TurnOffWhatThePageNeedsNot(w, AsWebView(view.web));
  g_signal_connect(view.web, "decide-policy", G_CALLBACK(DecidePolicy), &view);
  // No menu: it would offer to open and download links.
  g_signal_connect(view.web, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }),
                   nullptr);
  gtk_widget_set_name(view.web, "welcome_page_view");
  gtk_box_pack_start(GTK_BOX(view.box), view.web, TRUE, TRUE, 0);
  gtk_widget_hide(view.page);
  gtk_widget_show(view.web);
  view.drawn = false;
  WatchDrawn(view);
  LoadPendingPage(view);
}

void FilterCompiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Compiling> c(static_cast<Compiling*>(data));
  HtmlView& view = *c->view;
  const WebEngineFunctions& w = view.engine->f;
  GError* error = nullptr;
  view.filter = w.webkit_user_content_filter_store_save_finish(
      reinterpret_cast<WebKitUserContentFilterStore*>(store), result, &error);
  g_clear_error(&error);
  g_object_unref(store);
  RemoveFolder(c->folder);
  view.compiling = false;
  // Without its filter the engine shows nothing: the page stays drawn
  // without its scripts.
  if (view.filter == nullptr) return;
  if (view.web == nullptr && !view.pending_uri.empty()) MakeWebView(view);
}

}  // namespace

void CreateWebView(const WebEngine& engine, HtmlView& view) {
  if (view.web != nullptr || view.pending_uri.empty() || view.compiling) return;
  view.engine = &engine;
  const WebEngineFunctions& w = engine.f;
  const std::string folder_uri =
      view.pending_uri.substr(0, WithoutFragment(view.pending_uri).rfind('/') + 1);
  if (view.filter != nullptr && folder_uri == view.folder_uri) {
    MakeWebView(view);
    return;
  }
  if (view.filter != nullptr) w.webkit_user_content_filter_unref(view.filter);
  view.filter = nullptr;
  view.folder_uri = folder_uri;
  gchar* folder = g_dir_make_tmp("pelgar-page-XXXXXX", nullptr);
  if (folder == nullptr) return;
  view.compiling = true;
  std::vector<std::string> kept;
  if (gchar* page_folder = g_filename_from_uri(view.folder_uri.c_str(), nullptr, nullptr)) {
    std::string scanned = page_folder;
    while (scanned.size() > 1 && scanned.back() == '/') scanned.pop_back();  // joined below
    kept = FilesKeptFromTheEngine(scanned);
    g_free(page_folder);
  }
  const std::string rules = FilterRules(view.folder_uri, kept);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  WebKitUserContentFilterStore* store = w.webkit_user_content_filter_store_new(folder);
  w.webkit_user_content_filter_store_save(store, "package", source, nullptr, FilterCompiled,
                                          new Compiling{&view, folder});
  g_bytes_unref(source);
  g_free(folder);
}

}  // namespace ui
