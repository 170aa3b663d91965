// GTK 3 window backend.
//
// Implements:
//   [x] application title (program name, error box caption)
//   [x] windows: fixed client size, small caption with no title-bar
//       buttons, centred, optionally always on top
//   [x] controls at their exact positions and sizes, tab order
//   [x] push button, check box, read-only edit, drop-down list, label,
//       panel (separator), picture (stretched), HTML view (the page drawn
//       in-process by ui/gtk/pageview.h; a page holding a script shown by
//       WebKitGTK where it is installed, opened on a thread when such a page
//       is asked for, and loaded once its view has drawn)
//   [x] GL off for GTK and the web engine unless the user set otherwise,
//       and no GL driver in the installer's own process (ui/gtk/environment.h)
//   [x] the skin (CSS), the application icon
//   [x] message boxes and the error box (modal, synchronous)
//   [x] folder picker (GTK's chooser in select-folder mode)
//   [x] progress strip (a label over a progress bar on the window's face;
//       the bar pulses while the total is unknown), control visibility
//   [x] message loop, process end
//   [x] callbacks posted from any thread (g_idle_add), timers
//       (g_timeout_add)
//   [x] close requests (delete-event) and end requests (SIGTERM, SIGINT,
//       SIGHUP through g_unix_signal_add; the signal's own end afterwards)
//   [x] accessible ids equal to the control names, for testing tools
#include "ui/gtk/backend.h"

#include <glib-unix.h>
#include <gmodule.h>
#include <gtk/gtk.h>

#include <csignal>
#include <functional>
#include <map>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "os/files.h"
#include "resources/Forms.h"
#include "ui/gtk/charset.h"
#include "ui/gtk/environment.h"
#include "ui/gtk/pageview.h"
#include "ui/gtk/webview.h"

namespace ui {

namespace {

GtkWidget* Widget(const Control& c) { return static_cast<GtkWidget*>(c.peer); }
GtkWindow* NativeWindow(const Window* w) { return w != nullptr ? GTK_WINDOW(w->peer) : nullptr; }

void SetAccessibleId(GtkWidget* widget, std::string_view id) {
  atk_object_set_accessible_id(gtk_widget_get_accessible(widget), std::string(id).c_str());
}

// A pixbuf holding the picture's pixels; the caller owns it.
GdkPixbuf* ToPixbuf(const os::Picture& p) {
  GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height, p.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// --- Picture: a drawing area painting its pixbuf stretched to its box. ------

gboolean DrawPicture(GtkWidget* widget, cairo_t* cr, gpointer /*data*/) {
  auto* pixbuf = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(widget), "pixbuf"));
  if (pixbuf == nullptr) return FALSE;
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  if (w <= 0 || h <= 0) return FALSE;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, w, h, GDK_INTERP_BILINEAR);
  gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
  cairo_paint(cr);
  g_object_unref(scaled);
  return TRUE;
}

// Makes this process's first EGL call with the driver list empty, so that it
// keeps no GL driver (ui/gtk/environment.h); the list is unset again before
// the engine starts its page renderer.  The engine links the EGL library,
// which is loaded by now.
void GoWithoutGlDriver() {
  GModule* egl = g_module_open("libEGL.so.1", G_MODULE_BIND_LOCAL);
  if (egl == nullptr) return;
  gpointer query = nullptr;
  if (g_module_symbol(egl, "eglQueryString", &query)) {
    constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS
    const std::string list(kEglDriverList);
    g_setenv(list.c_str(), "", TRUE);
    reinterpret_cast<const char* (*)(void*, int)>(query)(nullptr, kEglExtensions);
    g_unsetenv(list.c_str());
  }
  g_module_close(egl);  // the engine keeps it loaded
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(std::vector<EnvironmentSetting> our_environment)
      : our_environment_(std::move(our_environment)) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, resources::kSkin.data(),
                                    static_cast<gssize>(resources::kSkin.size()), nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  ~GtkBackend() override {
    for (HtmlView* v : html_views_) delete v;
  }
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  void SetTitle(const std::string& title) override { g_set_application_name(title.c_str()); }

  void CreateWindow(Window& window) override {
    const WindowDef& def = window.def();
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window.peer = w;
    gtk_window_set_title(GTK_WINDOW(w), std::string(def.caption).c_str());
    gtk_widget_set_name(w, std::string(def.name).c_str());
    SetAccessibleId(w, def.name);
    gtk_style_context_add_class(gtk_widget_get_style_context(w), "pelgar");
    gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(w), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(w), def.top_most ? TRUE : FALSE);
    // No close box: a request to close (a window manager's shortcut, a
    // tool) is the core's to decide; the window itself stays.
    g_signal_connect(w, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                       static_cast<Window*>(data)->RequestClose();
                       return TRUE;
                     }),
                     &window);
    g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       GdkWindow* gw = gtk_widget_get_window(widget);
                       gdk_window_set_decorations(
                           gw, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
                       gdk_window_set_functions(gw, GDK_FUNC_MOVE);
                     }),
                     nullptr);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, def.client_width, def.client_height);
    gtk_container_add(GTK_CONTAINER(w), fixed);

    std::vector<std::pair<int, GtkWidget*>> tab_cycle;
    for (const auto& c : window.controls()) {
      GtkWidget* widget = CreateControl(*c);
      c->peer = widget;
      const ControlDef& cd = c->def();
      gtk_widget_set_name(widget, std::string(cd.name).c_str());
      SetAccessibleId(widget, cd.name);
      if (!cd.auto_size) gtk_widget_set_size_request(widget, cd.rect.width, cd.rect.height);
      gtk_fixed_put(GTK_FIXED(fixed), widget, cd.rect.left, cd.rect.top);
      if (cd.tab_order >= 0) tab_cycle.emplace_back(cd.tab_order, widget);
      Update(*c);
    }
    std::sort(tab_cycle.begin(), tab_cycle.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    GList* chain = nullptr;
    for (const auto& [order, widget] : tab_cycle) chain = g_list_append(chain, widget);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(fixed), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);
    gtk_widget_show_all(fixed);
    for (const auto& c : window.controls()) {
      if (!c->visible()) gtk_widget_hide(Widget(*c));
    }
  }

  void ShowWindow(Window& window, bool visible) override {
    GtkWidget* w = static_cast<GtkWidget*>(window.peer);
    if (visible) {
      gtk_window_present(GTK_WINDOW(w));
    } else {
      gtk_widget_hide(w);
    }
  }

  void Update(Control& c) override {
    GtkWidget* w = Widget(c);
    if (w == nullptr) return;
    const std::string text = os::ToUtf8(c.text());
    switch (c.def().kind) {
      case Kind::Button:
        gtk_button_set_label(GTK_BUTTON(w), text.c_str());
        break;
      case Kind::CheckBox:
        gtk_button_set_label(GTK_BUTTON(w), text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked() ? TRUE : FALSE);
        break;
      case Kind::Edit:
        gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
        break;
      case Kind::Label:
        gtk_label_set_text(GTK_LABEL(w), text.c_str());
        // A strip shortened in the middle shows the whole of it on hover.
        if (c.def().strip) gtk_widget_set_tooltip_text(w, text.empty() ? nullptr : text.c_str());
        break;
      case Kind::Progress: {
        auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "label"));
        auto* bar = GTK_PROGRESS_BAR(g_object_get_data(G_OBJECT(w), "bar"));
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
        if (c.progress()) {
          gtk_progress_bar_set_fraction(bar, *c.progress());
        } else {
          gtk_progress_bar_pulse(bar);
        }
        break;
      }
      default:
        break;
    }
    gtk_widget_set_sensitive(w, c.enabled() ? TRUE : FALSE);
    // Shown with the window unless the core hides it.
    if (!c.visible()) gtk_widget_hide(w);
    if (c.visible() && gtk_widget_get_realized(gtk_widget_get_parent(w))) gtk_widget_show(w);
  }

  void ShowPicture(Control& c, const os::Picture& p) override {
    GdkPixbuf* pixbuf = ToPixbuf(p);
    g_object_set_data_full(G_OBJECT(Widget(c)), "pixbuf", pixbuf, g_object_unref);
    gtk_widget_queue_draw(Widget(c));
  }

  void Navigate(Control& c, const std::string& path) override {
    auto* view = static_cast<HtmlView*>(g_object_get_data(G_OBJECT(Widget(c)), "html-view"));
    // A page that cannot be read shows as a blank page.
    const os::FileContent file = os::ReadWholeFile(path);
    const std::string page = PageToUtf8(file.error == 0 ? file.bytes : std::string());
    // A page the renderer refuses (past its limits) is not shown by the
    // web engine either.
    const bool shown =
        ShowPageInView(view->page, page, path, c.def().rect.width, c.def().rect.height);
    if (view->web != nullptr) {
      gtk_widget_destroy(view->web);  // a page without a script is ours again
      view->web = nullptr;
      gtk_widget_show(view->page);
    }
    view->pending_uri.clear();
    if (!shown || !HasScript(page)) return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    view->pending_uri = uri;
    g_free(uri);
    if (engine_ != nullptr) {
      CreateWebView(*engine_, *view);
    } else if (!engine_tried_) {
      OpenWebEngineAside();
    }
  }

  Answer MessageBox(Window* owner, const os::Text& text, const os::Text& caption, Buttons buttons,
                    Icon icon) override {
    GtkWidget* dialog =
        gtk_message_dialog_new(OwnerFor(owner), GTK_DIALOG_MODAL,
                               icon == Icon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
                               buttons == Buttons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK,
                               "%s", os::ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), os::ToUtf8(caption).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (buttons == Buttons::Ok) return Answer::Ok;
    return response == GTK_RESPONSE_YES ? Answer::Yes : Answer::No;
  }

  std::string SelectFolder(Window* owner, const FolderRequest& request) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, OwnerFor(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (request.prompt) {
      GtkWidget* label = gtk_label_new(os::ToUtf8(*request.prompt).c_str());
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
      gtk_widget_set_margin_start(label, 8);
      gtk_widget_set_margin_end(label, 8);
      gtk_widget_set_margin_top(label, 6);
      SetAccessibleId(label, "Prompt");
      GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
      gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(content), label, 0);
      gtk_widget_show(label);
    }
    gtk_window_set_default_size(GTK_WINDOW(dialog), 640, 440);
    // Without a root the dialog opens at the user's home, where OK can take
    // a folder at once.
    gtk_file_chooser_set_current_folder(
        GTK_FILE_CHOOSER(dialog), request.root.empty() ? g_get_home_dir() : request.root.c_str());
    if (request.show_hidden) gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(dialog), TRUE);
    for (const std::string& folder : request.shortcuts) {
      gtk_file_chooser_add_shortcut_folder(GTK_FILE_CHOOSER(dialog), folder.c_str(), nullptr);
    }
    if (!request.initial_path.empty()) {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), request.initial_path.c_str());
    }
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        g_free(path);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  void Run(Window& main_window) override {
    // The icon comes once the first window has been drawn; GTK has read its
    // settings by then.
    g_signal_connect_after(static_cast<GtkWidget*>(main_window.peer), "draw",
                           G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer self) -> gboolean {
                             g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0,
                                                                  nullptr, nullptr, self);
                             SetApplicationIcon();
                             auto* backend = static_cast<GtkBackend*>(self);
                             if (!backend->engine_opening_) backend->SetOurEnvironment(false);
                             return FALSE;
                           }),
                           this);
    WatchEndSignals(main_window.app());
    main_window.Show();
    gtk_main();
  }

  void Terminate(int code) override { std::exit(code); }

  void Post(std::function<void()> callback) override {
    // The default priority, not an idle one: a step's end must not wait
    // behind redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(callback)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  int StartTimer(int ms, std::function<void()> callback) override {
    const guint id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        new std::function<void()>(std::move(callback)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return static_cast<int>(id);
  }

  void StopTimer(int id) override { g_source_remove(static_cast<guint>(id)); }

  // SIGTERM, SIGINT and SIGHUP reach the core as end requests; the end it is
  // given is the signal's own.
  void WatchEndSignals(Application& app) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      auto* request = new EndSignal{&app, signal_number};
      g_unix_signal_add(
          signal_number,
          +[](gpointer data) -> gboolean {
            const auto* r = static_cast<EndSignal*>(data);
            const int number = r->number;
            r->app->RequestEnd([number] {
              std::signal(number, SIG_DFL);
              std::raise(number);
            });
            return G_SOURCE_CONTINUE;
          },
          request);
    }
  }

 private:
  // A strip's opaque face, drawn before what it holds.
  static gboolean DrawStripFace(GtkWidget* widget, cairo_t* cr, gpointer) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_render_background(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
    gtk_render_frame(style, cr, 0, 0, gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget));
    return FALSE;
  }

  GtkWidget* CreateControl(Control& c) {
    const ControlDef& def = c.def();
    switch (def.kind) {
      case Kind::Button: {
        GtkWidget* b = gtk_button_new_with_label("");
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                           static_cast<Control*>(data)->Click();
                         }),
                         &c);
        return b;
      }
      case Kind::CheckBox: {
        GtkWidget* b = gtk_check_button_new_with_label("");
        g_signal_connect(
            b, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer data) {
              static_cast<Control*>(data)->UserSetChecked(gtk_toggle_button_get_active(t) != FALSE);
            }),
            &c);
        return b;
      }
      case Kind::Edit: {
        GtkWidget* e = gtk_entry_new();
        gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
        gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
        return e;
      }
      case Kind::ComboBox: {
        GtkWidget* combo = gtk_combo_box_text_new();
        for (std::string_view item : def.items) {
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), std::string(item).c_str());
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), c.item_index());
        g_signal_connect(
            combo, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer data) {
              static_cast<Control*>(data)->UserSetItemIndex(gtk_combo_box_get_active(box));
            }),
            &c);
        return combo;
      }
      case Kind::Label: {
        GtkWidget* l = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(l), def.align_right ? 1.0F : 0.0F);
        gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
        if (!def.auto_size) gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
        if (def.strip) {
          // The start of the sentence and the end of its folder stay.
          gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_MIDDLE);
          // Its natural width would be the whole sentence's, and the
          // window would grow to hold it: it keeps the width it is given.
          gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
          gtk_style_context_add_class(gtk_widget_get_style_context(l), "progress-strip");
          g_signal_connect(l, "draw", G_CALLBACK(DrawStripFace), nullptr);
        }
        return l;
      }
      case Kind::Panel: {
        GtkWidget* f = gtk_frame_new(nullptr);
        gtk_style_context_add_class(gtk_widget_get_style_context(f), "separator");
        return f;
      }
      case Kind::Picture: {
        GtkWidget* area = gtk_drawing_area_new();
        g_signal_connect(area, "draw", G_CALLBACK(DrawPicture), nullptr);
        return area;
      }
      case Kind::Progress: {
        // An opaque face, so that it reads well over another control.
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_style_context_add_class(gtk_widget_get_style_context(box), "progress-strip");
        gtk_container_set_border_width(GTK_CONTAINER(box), 4);
        GtkWidget* label = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        GtkWidget* bar = gtk_progress_bar_new();
        gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.1);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        SetAccessibleId(label, std::string(def.name) + "_text");
        SetAccessibleId(bar, std::string(def.name) + "_bar");
        g_object_set_data(G_OBJECT(box), "label", label);
        g_object_set_data(G_OBJECT(box), "bar", bar);
        g_signal_connect(box, "draw", G_CALLBACK(DrawStripFace), nullptr);
        return box;
      }
      case Kind::HtmlView: {
        auto* view = new HtmlView;
        html_views_.push_back(view);
        view->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_style_context_add_class(gtk_widget_get_style_context(view->box), "htmlview");
        g_object_set_data(G_OBJECT(view->box), "html-view", view);
        // The renderer's faults go to the error box, and the links the user
        // follows to the core, after the event that met them.
        Application& app = c.window().app();
        view->control = &c;
        view->page = NewPageView(
            [&app](const os::Error& error) { app.Post([error]() -> os::Status { return error; }); },
            [&c](const std::string& uri) { c.FollowLink(uri); });
        gtk_box_pack_start(GTK_BOX(view->box), view->page, TRUE, TRUE, 0);
        return view->box;
      }
    }
    return gtk_label_new("");
  }

  // Set once the first window has been drawn, not before: the picture
  // library's loader for icons is read and opened for it.  The default
  // reaches only windows made later, so the windows made by then are given
  // it one by one.
  static void SetApplicationIcon() {
    const os::Result<os::Picture> icon = os::DecodePicture(resources::kIcon);
    if (!icon) return;  // without an icon loader: the desktop's default
    GdkPixbuf* pixbuf = ToPixbuf(*icon);
    gtk_window_set_default_icon(pixbuf);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      gtk_window_set_icon(GTK_WINDOW(l->data), pixbuf);
    }
    g_list_free(toplevels);
    g_object_unref(pixbuf);
  }

  // A dialog's parent: the given window, else the visible one of ours.
  static GtkWindow* OwnerFor(Window* owner) {
    if (GtkWindow* w = NativeWindow(owner)) return w;
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      GtkWindow* candidate = GTK_WINDOW(l->data);
      if (gtk_widget_get_visible(GTK_WIDGET(candidate)) && gtk_window_is_active(candidate)) {
        found = candidate;
      }
    }
    g_list_free(toplevels);
    return found;
  }

  // Opens the engine on a thread of its own, so that the window stays
  // responsive, and creates the views that wait for it when it is there.
  // The program's environment settings are the engine's to read meanwhile.
  void OpenWebEngineAside() {
    engine_tried_ = true;
    engine_opening_ = true;
    SetOurEnvironment(true);
    std::thread([this] {
      engine_ = OpenWebEngine();
      g_idle_add(
          +[](gpointer self) -> gboolean {
            static_cast<GtkBackend*>(self)->EngineOpened();
            return G_SOURCE_REMOVE;
          },
          this);
    }).detach();
  }

  void EngineOpened() {
    engine_opening_ = false;
    if (engine_ != nullptr) {
      if (GoesWithoutGlDriver(g_getenv)) GoWithoutGlDriver();
      for (HtmlView* v : html_views_) CreateWebView(*engine_, *v);
    }
    // The engine has read its settings by now; the programs the installer
    // starts get the user's environment.
    SetOurEnvironment(false);
  }

  // The program's own settings (ui/gtk/environment.h) in the environment or
  // out of it: in while GTK starts and while the engine opens, out
  // otherwise, so that the programs the installer starts get the user's.
  void SetOurEnvironment(bool in) {
    for (const EnvironmentSetting& s : our_environment_) {
      if (in) {
        g_setenv(std::string(s.name).c_str(), std::string(s.value).c_str(), TRUE);
      } else {
        g_unsetenv(std::string(s.name).c_str());
      }
    }
  }

  std::vector<EnvironmentSetting> our_environment_;
  bool engine_tried_ = false;    // the engine is opened at most once
  bool engine_opening_ = false;  // its thread runs
  struct EndSignal {
    Application* app;
    int number;
  };

  std::vector<HtmlView*> html_views_;
  const WebEngine* engine_ = nullptr;  // written by the opening thread before EngineOpened
};

}  // namespace

// The library's one entry (ui/gtk/module.cpp opens it); the caller owns
// what it returns.
extern "C" __attribute__((visibility("default"))) Backend* PelgarCreateGtkBackend() {
  // GTK reads these once, as it starts.
  std::vector<EnvironmentSetting> ours = SettingsLeftToUs(ProgramEnvironment(), g_getenv);
  for (const EnvironmentSetting& s : ours) {
    g_setenv(std::string(s.name).c_str(), std::string(s.value).c_str(), TRUE);
  }
  // The font map reads the system's font settings on a thread of its own
  // from when it is made: made now, that runs while GTK starts, rather than
  // after, when the first window measures its first text.
  pango_cairo_font_map_get_default();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Pelgar Installer: cannot open the display.\n", stderr);
    std::exit(1);
  }
  return new GtkBackend(std::move(ours));  // NOLINT(cppcoreguidelines-owning-memory)
}

}  // namespace ui
