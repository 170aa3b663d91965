// The welcome page on screen: a Page (ui/gtk/page.h) in a widget of its own
// that scrolls with the wheel, the scroll bar and the keys (arrows, Page
// Up/Down, Home/End, Space), reaches its links with Tab and follows them
// with Enter or a click (handed on; a link to a place in the page scrolls
// there), selects words with the mouse (Ctrl+A
// all of them) and copies them (Ctrl+C, and the primary selection), and
// gives its text to the accessibility bus as a document whose accessible id
// is kPageDocumentId.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "os/error.h"

namespace ui {

inline constexpr std::string_view kPageDocumentId = "welcome_page_document";

// A new, empty page view; `report` takes the renderer's faults, for the
// error box, and `follow` the links the user follows (absolute URIs; a
// place in the page itself is scrolled to instead), once the event that
// followed them is over.
GtkWidget* NewPageView(std::function<void(const os::Error&)> report,
                       std::function<void(const std::string& uri)> follow);

// Shows the page `utf8` whose file is `path` at the view's size
// `width` × `height` (its widget may not have been given its size yet);
// false when the renderer refused it (reported).
bool ShowPageInView(GtkWidget* view, const std::string& utf8, const std::string& path, int width,
                    int height);

}  // namespace ui
