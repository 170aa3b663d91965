// The welcome page's widget (see pageview.h).
#include "ui/gtk/pageview.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "ui/gtk/page.h"

namespace ui {

namespace {

constexpr int kLineStep = 40;  // pixels an arrow key or a wheel notch scrolls

// What a page view holds; attached to its drawing area.
struct PageState {
  GtkWidget* area = nullptr;
  GtkWidget* scrollbar = nullptr;
  GtkAdjustment* adjustment = nullptr;
  std::function<void(const os::Error&)> report;
  std::function<void(const std::string&)> follow;
  std::unique_ptr<page::Page> page;
  int laid_width = -1;
  int laid_height = -1;
  int focus_link = -1;         // the link Tab reached, -1 none
  long selection_anchor = -1;  // runs [min, max] of anchor and end are selected
  long selection_end = -1;
  bool selecting = false;
  std::string text;  // what the accessibility bus reads
};

PageState* StateOf(GtkWidget* area) {
  return static_cast<PageState*>(g_object_get_data(G_OBJECT(area), "page-state"));
}

int Scroll(const PageState& s) { return static_cast<int>(gtk_adjustment_get_value(s.adjustment)); }

// Drops the page after a fault of the renderer, and reports it once.
void Fail(PageState& s, const os::Error& error) {
  s.page.reset();
  s.text.clear();
  s.focus_link = -1;
  gtk_widget_hide(s.scrollbar);
  gtk_widget_queue_draw(s.area);
  if (s.report) s.report(error);
}

void UpdateAdjustment(PageState& s) {
  const int view = std::max(gtk_widget_get_allocated_height(s.area), s.laid_height);
  const double upper = s.page ? std::max(s.page->height(), view) : view;
  gtk_adjustment_configure(s.adjustment,
                           std::min(gtk_adjustment_get_value(s.adjustment), upper - view), 0, upper,
                           kLineStep, view * 0.9, view);
}

// Lays the page out at `width`; the scroll bar shows when the page is
// taller than the view, and the page is then laid out beside it.
void Layout(PageState& s, int width, int height) {
  if (!s.page) return;
  os::Status laid = s.page->Layout(width, height);
  if (laid && s.page->height() > height) {
    int bar = 0;
    gtk_widget_get_preferred_width(s.scrollbar, &bar, nullptr);
    gtk_widget_show(s.scrollbar);
    laid = s.page->Layout(std::max(width - bar, 1), height);
    width -= bar;
  } else {
    gtk_widget_hide(s.scrollbar);
  }
  if (!laid) {
    Fail(s, laid.error());
    return;
  }
  s.laid_width = width;
  s.laid_height = height;
  s.text = s.page->Text();
  s.selection_anchor = s.selection_end = -1;
  UpdateAdjustment(s);
  AtkObject* accessible = gtk_widget_get_accessible(s.area);
  atk_object_set_name(accessible, s.page->title().c_str());
  g_signal_emit_by_name(accessible, "visible-data-changed");
}

void ScrollTo(PageState& s, double value) {
  const double max =
      gtk_adjustment_get_upper(s.adjustment) - gtk_adjustment_get_page_size(s.adjustment);
  gtk_adjustment_set_value(s.adjustment, std::clamp(value, 0.0, std::max(max, 0.0)));
}

// Scrolls so that the box shows whole (as much of it as fits).
void ScrollIntoView(PageState& s, const page::Box& box) {
  const int top = Scroll(s);
  const int height = gtk_widget_get_allocated_height(s.area);
  if (box.y < top) {
    ScrollTo(s, box.y);
  } else if (box.y + box.height > top + height) {
    ScrollTo(s, std::min(box.y, box.y + box.height - height));
  }
}

std::string SelectedText(const PageState& s) {
  if (!s.page || s.selection_anchor < 0) return {};
  const auto [first, last] = std::minmax(s.selection_anchor, s.selection_end);
  return s.page->Text(static_cast<size_t>(first), static_cast<size_t>(last));
}

void OfferSelection(const PageState& s, GdkAtom where) {
  const std::string text = SelectedText(s);
  if (text.empty()) return;
  gtk_clipboard_set_text(gtk_widget_get_clipboard(s.area, where), text.c_str(),
                         static_cast<gint>(text.size()));
}

// The run under the point, else the first one after it in reading order,
// else the last.
long RunAt(const PageState& s, int x, int y) {
  const auto& runs = s.page->runs();
  if (runs.empty()) return -1;
  for (size_t i = 0; i < runs.size(); ++i) {
    const page::Box& b = runs[i].box;
    if (b.Contains(x, y)) return static_cast<long>(i);
    const bool line_below = b.y > y;
    const bool right_on_line = y >= b.y && y < b.y + b.height && b.x > x;
    if (line_below || right_on_line) return static_cast<long>(i);
  }
  return static_cast<long>(runs.size() - 1);
}

// Follows a link: a place in the page is scrolled to, anything else is
// handed on (ui::Control::OnLink decides).
void FollowLink(PageState& s, const std::string& href) {
  if (!s.page) return;
  const std::string uri = s.page->Resolve(href);
  if (uri.empty()) return;
  const std::string& self = s.page->uri();
  if (uri.size() > self.size() && uri.compare(0, self.size(), self) == 0 &&
      uri[self.size()] == '#') {
    gchar* fragment = g_uri_unescape_string(uri.c_str() + self.size() + 1, nullptr);
    const int top = fragment != nullptr ? s.page->AnchorTop(fragment) : -1;
    g_free(fragment);
    if (top >= 0) ScrollTo(s, top);
    return;
  }
  if (uri == self) return;
  if (s.follow) s.follow(uri);
}

// --- Drawing ----------------------------------------------------------------

gboolean Draw(GtkWidget* area, cairo_t* cr, gpointer) {
  PageState& s = *StateOf(area);
  const int width = gtk_widget_get_allocated_width(area);
  const int height = gtk_widget_get_allocated_height(area);
  // A browser's canvas: white under any page.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (!s.page) return TRUE;
  if (width != s.laid_width || height != s.laid_height) {
    // Laid out for the size the view was made with; its real one differs.
    int bar = 0;
    if (gtk_widget_get_visible(s.scrollbar)) bar = gtk_widget_get_allocated_width(s.scrollbar);
    Layout(s, width + bar, height);
    if (!s.page) return TRUE;
  }
  const int top = Scroll(s);
  if (const os::Status painted = s.page->Paint(cr, 0, top, {0, top, width, height}); !painted) {
    Fail(s, painted.error());
    return TRUE;
  }
  cairo_translate(cr, 0, -top);
  if (s.selection_anchor >= 0) {
    const auto [first, last] = std::minmax(s.selection_anchor, s.selection_end);
    cairo_set_source_rgba(cr, 0.2, 0.45, 0.9, 0.35);
    for (long i = first; i <= last; ++i) {
      const page::Box& b = s.page->runs()[static_cast<size_t>(i)].box;
      cairo_rectangle(cr, b.x, b.y, b.width, b.height);
    }
    cairo_fill(cr);
  }
  if (s.focus_link >= 0 && gtk_widget_has_focus(area)) {
    GtkStyleContext* style = gtk_widget_get_style_context(area);
    for (const page::Box& b : s.page->links()[static_cast<size_t>(s.focus_link)].boxes) {
      gtk_render_focus(style, cr, b.x - 1, b.y, b.width + 2, b.height);
    }
  }
  return TRUE;
}

// --- Input ------------------------------------------------------------------

void SetCursor(PageState& s) {
  GdkWindow* window = gtk_widget_get_window(s.area);
  if (window == nullptr || !s.page) return;
  const std::string& name = s.page->cursor();
  GdkCursor* cursor = name == "pointer"
                          ? gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer")
                          : nullptr;
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean ButtonPress(GtkWidget* area, GdkEventButton* event, gpointer) {
  PageState& s = *StateOf(area);
  gtk_widget_grab_focus(area);
  if (!s.page || event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  const int x = static_cast<int>(event->x), y = static_cast<int>(event->y) + Scroll(s);
  if (s.page->MouseDown(x, y)) gtk_widget_queue_draw(area);
  s.selecting = s.page->cursor() != "pointer";
  s.selection_anchor = -1;
  s.selection_end = RunAt(s, x, y);
  s.focus_link = -1;
  gtk_widget_queue_draw(area);
  return TRUE;
}

gboolean Motion(GtkWidget* area, GdkEventMotion* event, gpointer) {
  PageState& s = *StateOf(area);
  if (!s.page) return FALSE;
  const int x = static_cast<int>(event->x), y = static_cast<int>(event->y) + Scroll(s);
  if (s.page->MouseMove(x, y)) gtk_widget_queue_draw(area);
  SetCursor(s);
  if (s.selecting && (event->state & GDK_BUTTON1_MASK) != 0) {
    const long at = RunAt(s, x, y);
    if (s.selection_anchor < 0) s.selection_anchor = s.selection_end;
    s.selection_end = at;
    gtk_widget_queue_draw(area);
  }
  return TRUE;
}

gboolean ButtonRelease(GtkWidget* area, GdkEventButton* event, gpointer) {
  PageState& s = *StateOf(area);
  if (!s.page || event->button != 1) return FALSE;
  const int x = static_cast<int>(event->x), y = static_cast<int>(event->y) + Scroll(s);
  s.selecting = false;
  if (s.selection_anchor < 0) s.selection_end = -1;  // a click, not a drag
  // A link is followed on release (Page::on_link); the page may be gone
  // after that, so nothing of it is touched afterwards.
  if (s.page->MouseUp(x, y)) gtk_widget_queue_draw(area);
  OfferSelection(s, GDK_SELECTION_PRIMARY);
  return TRUE;
}

gboolean Leave(GtkWidget* area, GdkEventCrossing*, gpointer) {
  PageState& s = *StateOf(area);
  if (s.page && s.page->MouseLeave()) gtk_widget_queue_draw(area);
  return FALSE;
}

gboolean Wheel(GtkWidget* area, GdkEventScroll* event, gpointer) {
  PageState& s = *StateOf(area);
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -kLineStep;
  if (event->direction == GDK_SCROLL_DOWN) dy = kLineStep;
  if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y * kLineStep;
  if (dy == 0) return FALSE;
  ScrollTo(s, gtk_adjustment_get_value(s.adjustment) + dy);
  return TRUE;
}

gboolean KeyPress(GtkWidget* area, GdkEventKey* event, gpointer) {
  PageState& s = *StateOf(area);
  const double value = gtk_adjustment_get_value(s.adjustment);
  const double page = gtk_adjustment_get_page_increment(s.adjustment);
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  switch (event->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      ScrollTo(s, value - kLineStep);
      return TRUE;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      ScrollTo(s, value + kLineStep);
      return TRUE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      ScrollTo(s, value - page);
      return TRUE;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      ScrollTo(s, value + page);
      return TRUE;
    case GDK_KEY_space:
      ScrollTo(s, value + (shift ? -page : page));
      return TRUE;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      ScrollTo(s, 0);
      return TRUE;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      ScrollTo(s, gtk_adjustment_get_upper(s.adjustment));
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (s.page && s.focus_link >= 0) {
        const std::string href = s.page->links()[static_cast<size_t>(s.focus_link)].href;
        FollowLink(s, href);
        return TRUE;
      }
      return FALSE;
    case GDK_KEY_a:
    case GDK_KEY_A:
      if (!control || !s.page || s.page->runs().empty()) return FALSE;
      s.selection_anchor = 0;
      s.selection_end = static_cast<long>(s.page->runs().size() - 1);
      OfferSelection(s, GDK_SELECTION_PRIMARY);
      gtk_widget_queue_draw(area);
      return TRUE;
    case GDK_KEY_c:
    case GDK_KEY_C:
    case GDK_KEY_Insert:
      if (!control) return FALSE;
      OfferSelection(s, GDK_SELECTION_CLIPBOARD);
      return TRUE;
    default:
      return FALSE;
  }
}

// Tab and Shift+Tab: into the page, from link to link, and out of it.
gboolean Focus(GtkWidget* area, GtkDirectionType direction, gpointer) {
  PageState& s = *StateOf(area);
  const bool forward =
      direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_DOWN || direction == GTK_DIR_RIGHT;
  std::vector<int> reachable;
  if (s.page) {
    for (size_t i = 0; i < s.page->links().size(); ++i) {
      if (!s.page->links()[i].href.empty()) reachable.push_back(static_cast<int>(i));
    }
  }
  int next = -1;
  if (!gtk_widget_has_focus(area)) {
    gtk_widget_grab_focus(area);
    if (!reachable.empty()) next = forward ? reachable.front() : reachable.back();
  } else {
    const auto at = std::find(reachable.begin(), reachable.end(), s.focus_link);
    if (at == reachable.end()) {
      next = forward && !reachable.empty() ? reachable.front() : -2;
    } else if (forward) {
      next = at + 1 != reachable.end() ? *(at + 1) : -2;
    } else {
      next = at != reachable.begin() ? *(at - 1) : -2;
    }
    if (next == -2) {  // past the last link: the focus goes on
      s.focus_link = -1;
      gtk_widget_queue_draw(area);
      return FALSE;
    }
  }
  s.focus_link = next;
  if (next >= 0) ScrollIntoView(s, s.page->links()[static_cast<size_t>(next)].boxes.front());
  gtk_widget_queue_draw(area);
  return TRUE;
}

}  // namespace

}  // namespace ui

// --- The accessible document: the page's text through AtkText ------------------

extern "C" {

struct PelgarPageAccessible {
  GtkWidgetAccessible parent;
};
struct PelgarPageAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};
struct PelgarPageArea {
  GtkDrawingArea parent;
};
struct PelgarPageAreaClass {
  GtkDrawingAreaClass parent_class;
};

static void pelgar_page_accessible_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(PelgarPageAccessible, pelgar_page_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, pelgar_page_accessible_text_init))
G_DEFINE_TYPE(PelgarPageArea, pelgar_page_area, GTK_TYPE_DRAWING_AREA)

}  // extern "C"

namespace {

const std::string* AccessibleText(AtkText* text) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(text));
  if (widget == nullptr) return nullptr;
  const ui::PageState* s = ui::StateOf(widget);
  return s != nullptr ? &s->text : nullptr;
}

gchar* TextBetween(AtkText* text, gint start, gint end) {
  const std::string* t = AccessibleText(text);
  if (t == nullptr) return g_strdup("");
  const glong length = g_utf8_strlen(t->c_str(), static_cast<gssize>(t->size()));
  if (end < 0 || end > length) end = static_cast<gint>(length);
  start = std::clamp<gint>(start, 0, end);
  const gchar* from = g_utf8_offset_to_pointer(t->c_str(), start);
  const gchar* to = g_utf8_offset_to_pointer(t->c_str(), end);
  return g_strndup(from, static_cast<gsize>(to - from));
}

gint CharacterCount(AtkText* text) {
  const std::string* t = AccessibleText(text);
  return t == nullptr
             ? 0
             : static_cast<gint>(g_utf8_strlen(t->c_str(), static_cast<gssize>(t->size())));
}

gunichar CharacterAt(AtkText* text, gint offset) {
  const std::string* t = AccessibleText(text);
  if (t == nullptr || offset < 0 || offset >= CharacterCount(text)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(t->c_str(), offset));
}

}  // namespace

extern "C" {

static void pelgar_page_accessible_text_init(AtkTextIface* iface) {
  iface->get_text = TextBetween;
  iface->get_character_count = CharacterCount;
  iface->get_character_at_offset = CharacterAt;
  iface->get_caret_offset = [](AtkText*) -> gint { return 0; };
}

static void pelgar_page_accessible_init(PelgarPageAccessible*) {}
static void pelgar_page_accessible_class_init(PelgarPageAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->initialize = [](AtkObject* object, gpointer data) {
    ATK_OBJECT_CLASS(pelgar_page_accessible_parent_class)->initialize(object, data);
    atk_object_set_role(object, ATK_ROLE_DOCUMENT_FRAME);
  };
}

static void pelgar_page_area_init(PelgarPageArea*) {}
static void pelgar_page_area_class_init(PelgarPageAreaClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), pelgar_page_accessible_get_type());
}

}  // extern "C"

namespace ui {

GtkWidget* NewPageView(std::function<void(const os::Error&)> report,
                       std::function<void(const std::string& uri)> follow) {
  auto* s = new PageState;
  s->report = std::move(report);
  s->follow = std::move(follow);
  s->area = GTK_WIDGET(g_object_new(pelgar_page_area_get_type(), nullptr));
  s->adjustment = gtk_adjustment_new(0, 0, 1, kLineStep, 1, 1);
  s->scrollbar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, s->adjustment);
  g_object_set_data_full(
      G_OBJECT(s->area), "page-state", s,
      +[](gpointer data) { delete static_cast<PageState*>(data); });
  atk_object_set_accessible_id(gtk_widget_get_accessible(s->area),
                               std::string(kPageDocumentId).c_str());
  gtk_widget_set_can_focus(s->area, TRUE);
  gtk_widget_add_events(s->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(s->area, "draw", G_CALLBACK(Draw), nullptr);
  g_signal_connect(s->area, "button-press-event", G_CALLBACK(ButtonPress), nullptr);
  g_signal_connect(s->area, "button-release-event", G_CALLBACK(ButtonRelease), nullptr);
  g_signal_connect(s->area, "motion-notify-event", G_CALLBACK(Motion), nullptr);
  g_signal_connect(s->area, "leave-notify-event", G_CALLBACK(Leave), nullptr);
  g_signal_connect(s->area, "scroll-event", G_CALLBACK(Wheel), nullptr);
  g_signal_connect(s->area, "key-press-event", G_CALLBACK(KeyPress), nullptr);
  g_signal_connect(s->area, "focus", G_CALLBACK(Focus), nullptr);
  g_signal_connect_swapped(s->adjustment, "value-changed", G_CALLBACK(gtk_widget_queue_draw),
                           s->area);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(box), s->area, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), s->scrollbar, FALSE, FALSE, 0);
  gtk_widget_show(s->area);
  gtk_widget_set_no_show_all(s->scrollbar, TRUE);
  g_object_set_data(G_OBJECT(box), "page-area", s->area);
  return box;
}

bool ShowPageInView(GtkWidget* view, const std::string& utf8, const std::string& path, int width,
                    int height) {
  auto* area = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), "page-area"));
  PageState& s = *StateOf(area);
  s.page.reset();
  s.focus_link = -1;
  s.selection_anchor = s.selection_end = -1;
  gtk_adjustment_set_value(s.adjustment, 0);
  os::Result<std::unique_ptr<page::Page>> made = page::Page::Create(utf8, path);
  if (!made) {
    Fail(s, made.error());
    return false;
  }
  s.page = std::move(*made);
  // Links are followed once the event that clicked them is over.
  s.page->on_link = [&s](const std::string& href) {
    auto* request = new std::pair<PageState*, std::string>(&s, href);
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<PageState*, std::string>> r(
              static_cast<std::pair<PageState*, std::string>*>(data));
          FollowLink(*r->first, r->second);
          return G_SOURCE_REMOVE;
        },
        request);
  };
  // Laid out at once for the size the view has, when it has one.
  if (gtk_widget_get_realized(area)) {
    int bar = 0;
    if (gtk_widget_get_visible(s.scrollbar)) bar = gtk_widget_get_allocated_width(s.scrollbar);
    width = gtk_widget_get_allocated_width(area) + bar;
    height = gtk_widget_get_allocated_height(area);
  }
  Layout(s, width, height);
  gtk_widget_queue_draw(area);
  return s.page != nullptr;
}

}  // namespace ui
